// Matching, clustering and naming: the thresholds at their boundaries, single linkage, the
// fast clustering against the plain pair loop, cancellation inside the pairs, names.
#include "faces/cluster.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <set>

namespace orvanta::faces {
namespace {

// A unit vector in the plane of e0 and e1 at the given cosine with e0 (dim 4).
std::vector<float> at_cosine(float c) { return {c, std::sqrt(1.0f - c * c), 0.0f, 0.0f}; }

Person person(std::string id, bool confirmed, std::vector<float> c, std::uint32_t n = 1, std::string name = "") {
  return Person{std::move(id), name.empty() ? id : std::move(name), confirmed, std::move(c), n};
}

std::vector<std::vector<float>> random_unit_vectors(std::size_t n, std::size_t dim, unsigned seed, int families) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> g(0.0f, 1.0f);
  std::vector<std::vector<float>> centres(families, std::vector<float>(dim));
  for (auto& c : centres)
    for (auto& x : c) x = g(rng);
  std::vector<std::vector<float>> out(n, std::vector<float>(dim));
  for (std::size_t i = 0; i < n; ++i) {
    const auto& c = centres[i % families];
    for (std::size_t k = 0; k < dim; ++k) out[i][k] = c[k] + 0.17f * g(rng);
    l2_normalize(out[i]);
  }
  return out;
}

TEST(Matching, ConfirmedPersonsComeFirst) {
  const std::vector<float> face = {1, 0, 0, 0};
  // Just above the threshold to a confirmed person beats 0.999 to an unconfirmed one.
  std::vector<Person> persons = {person("u", false, at_cosine(0.999f)),
                                 person("c", true, at_cosine(kMatchThreshold + 0.005f))};
  EXPECT_EQ(match_person(persons, face), 1u);
  // Without a confirmed match the unconfirmed one takes it.
  persons[1].centroid = at_cosine(0.5f);
  EXPECT_EQ(match_person(persons, face), 0u);
}

TEST(Matching, ThresholdBoundaryAndTies) {
  const std::vector<float> face = {1, 0, 0, 0};
  struct Case {
    float similarity;
    bool matches;
  };
  for (const Case& c :
       {Case{kMatchThreshold, true}, Case{kMatchThreshold - 0.0001f, false}, Case{0.999f, true}, Case{0.5f, false}}) {
    SCOPED_TRACE(c.similarity);
    // Set the similarity exactly: 1 - (1 - x) may differ from x in f32, so use the code's own d.
    std::vector<float> centroid = {c.similarity, 0, 0, 0};
    EXPECT_EQ(face_similarity(centroid, face) >= kMatchThreshold, c.matches);
    EXPECT_EQ(match_person({person("p", true, centroid)}, face).has_value(), c.matches);
  }
  // Equal similarity: the earlier person wins.
  EXPECT_EQ(match_person({person("a", false, at_cosine(0.99f)), person("b", false, at_cosine(0.99f))}, face), 0u);
  // An empty centroid, or one of another length (another feature model), is never compared.
  EXPECT_FALSE(match_person({person("e", true, {}), person("x", true, {1, 0, 0})}, face).has_value());
  EXPECT_FALSE(match_person({person("long", true, {1, 0, 0, 0, 0})}, face).has_value());
}

TEST(Clustering, SingleLinkageChain) {
  // d(A,B) = d(B,C) = 0.025 within the threshold, d(A,C) = 0.099 beyond it (rotations in a
  // plane by t and 2t).
  const float t = std::acos(0.975f);
  const std::vector<std::vector<float>> v = {
      {1, 0}, {std::cos(t), std::sin(t)}, {std::cos(2 * t), std::sin(2 * t)}, {-1, 0}};
  EXPECT_LE(face_distance(v[0], v[1]), kClusterThreshold);
  EXPECT_LE(face_distance(v[1], v[2]), kClusterThreshold);
  EXPECT_GT(face_distance(v[0], v[2]), kClusterThreshold);
  auto roots = cluster_embeddings(v, kClusterThreshold);
  ASSERT_TRUE(roots);
  EXPECT_EQ((*roots)[0], (*roots)[1]);
  EXPECT_EQ((*roots)[1], (*roots)[2]);
  EXPECT_NE((*roots)[0], (*roots)[3]);
  EXPECT_EQ(*roots, cluster_embeddings_pairwise(v, kClusterThreshold));
}

TEST(Clustering, NotANumberJoinsNothing) {
  const float nan = std::nanf("");
  auto roots = cluster_embeddings({{nan, 0}, {nan, 0}, {1, 0}}, kClusterThreshold);
  ASSERT_TRUE(roots);
  EXPECT_EQ(*roots, (std::vector<std::size_t>{0, 1, 2}));
}

TEST(Clustering, FastEqualsThePairLoop) {
  for (std::size_t n : {65u, 300u, 700u}) {
    for (int families : {3, 40}) {
      SCOPED_TRACE(testing::Message() << n << " faces, " << families << " people");
      auto v = random_unit_vectors(n, 128, static_cast<unsigned>(n * 7 + families), families);
      auto fast = cluster_embeddings(v, kClusterThreshold);
      ASSERT_TRUE(fast);
      EXPECT_EQ(*fast, cluster_embeddings_pairwise(v, kClusterThreshold));
      // Some pairs joined and some not, so the comparison means something.
      std::set<std::size_t> clusters(fast->begin(), fast->end());
      EXPECT_GT(clusters.size(), 1u);
      EXPECT_LT(clusters.size(), n);
      // Vectors of mixed length take the plain path and still agree.
      v[5].resize(64);
      EXPECT_EQ(*cluster_embeddings(v, kClusterThreshold), cluster_embeddings_pairwise(v, kClusterThreshold));
    }
  }
}

TEST(Clustering, CancelledInsideThePairs) {
  auto v = random_unit_vectors(3000, 128, 1, 5);
  std::atomic<int> asked{0};
  auto roots = cluster_embeddings(v, kClusterThreshold, [&] { return ++asked > 3; });
  EXPECT_FALSE(roots.has_value());
  EXPECT_GT(asked.load(), 3);
  EXPECT_FALSE(cluster_embeddings({{1, 0}, {1, 0}}, kClusterThreshold, [] { return true; }).has_value());
}

TEST(Naming, NextFreeNumber) {
  auto named = [](std::vector<std::string> names) {
    std::vector<Person> out;
    for (auto& n : names) out.push_back(person("id", false, {}, 0, n));
    return out;
  };
  struct Case {
    std::vector<std::string> names;
    const char* want;
  };
  const Case cases[] = {
      {{}, "人物1"},
      {{"人物1", "人物3"}, "人物2"},
      {{"人物1", "人物2", "人物3"}, "人物4"},
      {{"人物+1"}, "人物2"},
      {{"人物01"}, "人物2"},
      {{"人物五", "人物 1", "人物1 ", "人物", "人物-1", "人物4294967296"}, "人物1"},
      {{"人物4294967295", "人物1"}, "人物2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(next_person_name(named(c.names)), c.want);
  }
  // 人物+5 and 人物05 block 5; 人物五 and "人物 5" block nothing.
  auto blocked = named({"人物1", "人物2", "人物3", "人物4", "人物+5"});
  EXPECT_EQ(next_person_name(blocked), "人物6");
  blocked.back().name = "人物05";
  EXPECT_EQ(next_person_name(blocked), "人物6");
  blocked.back().name = "人物 5";
  EXPECT_EQ(next_person_name(blocked), "人物5");
}

FaceRecord face(std::string path, std::vector<float> e) {
  return FaceRecord{path, path, std::move(e), FaceCrop{0.1f, 0.2f, 0.3f, 0.4f}};
}

TEST(Assigning, NewPersonsNamedInOrderAndStoredCountsGrow) {
  int ids = 0;
  auto new_id = [&] { return "new-" + std::to_string(++ids); };
  std::vector<Person> persons = {person("p1", false, {1, 0, 0, 0}, 10, "人物1"),
                                 person("p3", false, {0, 0, 0, 1}, 1, "人物3"),
                                 person("c", true, {0, 0, 1, 0}, 50, "Ann")};
  const std::vector<FaceRecord> faces = {
      face("a.jpg", {1, 0, 0, 0}),
      face("b.jpg", {0, 1, 0, 0}),
      face("c.jpg", {0.99f, 0.141f, 0, 0}),
      face("d.jpg", {0, -1, 0, 0}),
      face("e.jpg", {0.995f, 0.0998f, 0, 0}),
      face("f.jpg", {0, 1, 0, 0}),
  };
  auto groups = assign_faces(persons, faces, new_id);
  ASSERT_TRUE(groups);
  ASSERT_EQ(persons.size(), 5u);
  EXPECT_EQ(persons[0].photo_count, 13u);  // 10 stored + 3 matches
  EXPECT_EQ(persons[3].name, "人物2");
  EXPECT_EQ(persons[3].id, "new-1");
  EXPECT_EQ(persons[3].photo_count, 2u);
  EXPECT_FALSE(persons[3].confirmed);
  EXPECT_EQ(persons[4].name, "人物4");
  EXPECT_EQ(persons[4].photo_count, 1u);
  // Groups: by photos of this run (3, 2, 1), not by the stored count; unmatched persons absent.
  ASSERT_EQ(groups->size(), 3u);
  EXPECT_EQ((*groups)[0].id, "p1");
  EXPECT_EQ((*groups)[0].photos.size(), 3u);
  EXPECT_EQ((*groups)[1].id, "new-1");
  EXPECT_EQ((*groups)[2].id, "new-2");
  // Photos by similarity to the final centroid, higher first.
  const auto& ph = (*groups)[0].photos;
  EXPECT_GE(ph[0].similarity, ph[1].similarity);
  EXPECT_GE(ph[1].similarity, ph[2].similarity);
  EXPECT_EQ(write_groups({(*groups)[2]}),
            R"([{"id":"new-2","name":"人物4","confirmed":false,"photos":[{"path":"d.jpg","name":"d.jpg",)"
            R"("similarity":1.0,"crop":{"x":0.1,"y":0.2,"w":0.3,"h":0.4}}]}])");
}

TEST(Assigning, TiesKeepListOrderAndConfirmedFirst) {
  std::vector<Person> persons = {person("u1", false, {1, 0, 0, 0}), person("u2", false, {0, 1, 0, 0}),
                                 person("c", true, {0, 0, 1, 0})};
  auto groups = assign_faces(persons,
                             {face("1", {0, 1, 0, 0}), face("2", {1, 0, 0, 0}), face("3", {0, 0, 1, 0}),
                              face("4", {0, 0, 0, 1}), face("5", {0, 0, 1, 0})},
                             [] { return std::string("n"); });
  ASSERT_TRUE(groups);
  std::vector<std::string> order;
  for (auto& g : *groups) order.push_back(g.id);
  EXPECT_EQ(order, (std::vector<std::string>{"c", "u1", "u2", "n"}));
}

TEST(Assigning, TwoFacesOfOneImageBothListed) {
  std::vector<Person> persons;
  auto groups = assign_faces(persons, {face("same.jpg", {1, 0}), face("same.jpg", {1, 0})}, [] { return "x"; });
  ASSERT_TRUE(groups);
  ASSERT_EQ(groups->size(), 1u);
  EXPECT_EQ((*groups)[0].photos.size(), 2u);
  EXPECT_EQ(persons[0].photo_count, 2u);
}

}  // namespace
}  // namespace orvanta::faces
