/*
 * Turns face vectors into groups of photos by person. assign_faces drives the work: match_person
 * places a face with a stored person, whose centroid moves at once, so the order of faces matters.
 * The faces left over go through cluster_embeddings, whose union-find roots each become one new
 * person. Groups are built only after the centroids are final, then sorted, and write_groups turns
 * them into JSON text. The parallel clustering must give the same roots as the pairwise loop, so
 * the order of sums and joins is part of its contract.
 */
#include "faces/cluster.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <set>

#include "util/json.h"

namespace orvanta::faces {

namespace {

// Union-find with path halving; joining attaches the first root to the second.
struct Forest {
  // An element that is its own parent is a root. Each element starts as one, so a vector that is
  // never joined is its own cluster.
  std::vector<std::size_t> parent;
  explicit Forest(std::size_t n) : parent(n) {
    for (std::size_t i = 0; i < n; ++i) parent[i] = i;
  }
  std::size_t find(std::size_t x) {
    while (parent[x] != x) {
      // Points x at its grandparent while climbing: with parents 0->1->2->3, find(0) sets 0->2 and
      // continues from 2. This shortens later look-ups and leaves the root unchanged.
      parent[x] = parent[parent[x]];
      x = parent[x];
    }
    return x;
  }
  void join(std::size_t a, std::size_t b) {
    const std::size_t ra = find(a), rb = find(b);
    // The direction shows in the answer, because the root's index is the cluster's label: join(0,
    // 1) followed by join(1, 2) gives 2 for all three.
    if (ra != rb) parent[ra] = rb;
  }
  std::vector<std::size_t> roots() {
    std::vector<std::size_t> out(parent.size());
    for (std::size_t i = 0; i < parent.size(); ++i) out[i] = find(i);
    return out;
  }
};

ojson crop_json(const FaceCrop& c) {
  return ojson{{"x", f32_json(c.x)}, {"y", f32_json(c.y)}, {"w", f32_json(c.w)}, {"h", f32_json(c.h)}};
}

// Rows of one block are compared with all later vectors; a row's matches, in k order.
constexpr std::size_t kRowBlock = 16;
// Later vectors are taken in slices of this many, which is also the length of each task's sum
// buffer; no slice may be wider.
constexpr std::size_t kColumnChunk = 512;

}  // namespace

// For unit vectors this is one minus the cosine: 0 for the same direction, 1 at right angles, 2
// for opposite ones. If either vector is empty the sum stays 0 and the distance is 1.
float face_distance(std::span<const float> a, std::span<const float> b) {
  const std::size_t n = std::min(a.size(), b.size());
  float dot = 0.0f;
  for (std::size_t i = 0; i < n; ++i) dot += a[i] * b[i];
  return 1.0f - dot;
}

std::vector<std::size_t> cluster_embeddings_pairwise(const std::vector<std::vector<float>>& vectors, float threshold) {
  Forest forest(vectors.size());
  for (std::size_t j = 0; j < vectors.size(); ++j) {
    for (std::size_t k = j + 1; k < vectors.size(); ++k) {
      if (face_distance(vectors[j], vectors[k]) <= threshold) forest.join(j, k);
    }
  }
  return forest.roots();
}

// The same decisions as the pair loop: every pair's distance is the same left-to-right f32 sum
// (vectorised across pairs, never within one), and the joins are applied in the loop's (j, k)
// order afterwards. Only the distances are computed in parallel.
std::optional<std::vector<std::size_t>> cluster_embeddings(const std::vector<std::vector<float>>& vectors,
                                                           float threshold, const CancelCheck& cancelled) {
  const std::size_t n = vectors.size();
  const std::size_t dim = n == 0 ? 0 : vectors[0].size();
  bool same_length = true;
  for (const auto& v : vectors) same_length = same_length && v.size() == dim;
  // The column layout below needs one common length, so mixed lengths take the plain loop, as do
  // sets under 64 vectors. The plain loop asks for cancellation once per row.
  if (!same_length || n < 64) {
    Forest forest(n);
    for (std::size_t j = 0; j < n; ++j) {
      if (cancelled && cancelled()) return std::nullopt;
      for (std::size_t k = j + 1; k < n; ++k) {
        if (face_distance(vectors[j], vectors[k]) <= threshold) forest.join(j, k);
      }
    }
    return forest.roots();
  }
  // Column-major copy: element i of vector k at [i * n + k], so one row's sums over many k run
  // side by side.
  std::vector<float> columns(dim * n);
  for (std::size_t k = 0; k < n; ++k)
    for (std::size_t i = 0; i < dim; ++i) columns[i * n + k] = vectors[k][i];

  std::vector<std::vector<std::uint32_t>> matches(n);
  std::atomic<bool> stop{false};
  // Rounded up so that a partial last block is counted: 100 vectors give (100 + 15) / 16 = 7
  // blocks, the last holding rows 96 to 99.
  const std::size_t blocks = (n + kRowBlock - 1) / kRowBlock;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, blocks, 1), [&](const tbb::blocked_range<std::size_t>& r) {
    std::vector<float> dots(kColumnChunk);
    for (std::size_t b = r.begin(); b != r.end(); ++b) {
      if (stop.load(std::memory_order_relaxed)) return;
      if (cancelled && cancelled()) {
        stop.store(true, std::memory_order_relaxed);
        return;
      }
      // A row belongs to exactly one block, so only one task ever appends to matches[j] and no
      // lock is needed.
      const std::size_t j0 = b * kRowBlock, j1 = std::min(n, j0 + kRowBlock);
      // Starts at the first partner of the block's first row. With n = 100 and j0 = 96 the only
      // slice is 97 to 99.
      for (std::size_t c0 = j0 + 1; c0 < n; c0 += kColumnChunk) {
        const std::size_t c1 = std::min(n, c0 + kColumnChunk);
        for (std::size_t j = j0; j < j1; ++j) {
          // Rows further down the block start later, so that only pairs with k > j are compared:
          // in the slice 97 to 99, row 98 compares only with 99, and row 99 has nothing left and
          // is skipped.
          const std::size_t k0 = std::max(c0, j + 1);
          if (k0 >= c1) continue;
          const std::size_t width = c1 - k0;
          const float* a = vectors[j].data();
          float* acc = dots.data();
          std::fill(acc, acc + width, 0.0f);
          // The element index is the outer loop, so each acc[w] grows in the same order as the sum
          // in face_distance. Swapping in a reordered sum could round differently and flip a pair
          // that lies at the threshold.
          for (std::size_t i = 0; i < dim; ++i) {
            const float ai = a[i];
            const float* col = columns.data() + i * n + k0;
            for (std::size_t w = 0; w < width; ++w) acc[w] += ai * col[w];
          }
          for (std::size_t w = 0; w < width; ++w) {
            // Slices and positions both rise, so each row's matches are already in increasing k
            // and need no sort before the joins.
            if (1.0f - acc[w] <= threshold) matches[j].push_back(static_cast<std::uint32_t>(k0 + w));
          }
        }
      }
    }
  });
  // A stopped run has incomplete matches, so nothing may be joined from them.
  if (stop.load() || (cancelled && cancelled())) return std::nullopt;
  // Joined on one thread in rising j, then k. The scheduling of the tasks therefore cannot change
  // which index becomes a root.
  Forest forest(n);
  for (std::size_t j = 0; j < n; ++j)
    for (std::uint32_t k : matches[j]) forest.join(j, k);
  return forest.roots();
}

std::string next_person_name(const std::vector<Person>& persons) {
  static const std::string kPrefix = "人物";
  std::set<std::uint32_t> used;
  for (const Person& p : persons) {
    if (p.name.size() <= kPrefix.size() || p.name.compare(0, kPrefix.size(), kPrefix) != 0) continue;
    std::string_view rest(p.name);
    rest.remove_prefix(kPrefix.size());
    // from_chars does not accept a plus sign, so it is taken off first. "人物+3" and "人物003" both
    // mark 3 as used; "人物3a" marks nothing.
    if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
    if (rest.empty() || !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (ec != std::errc() || end != rest.data() + rest.size()) continue;  // above 4294967295
    used.insert(value);
  }
  // Wider than the stored numbers, so the count can step past 4294967295 instead of wrapping to 0.
  std::uint64_t n = 1;
  while (n <= 0xFFFFFFFFull && used.count(static_cast<std::uint32_t>(n)) != 0) ++n;
  return kPrefix + std::to_string(n);
}

std::optional<std::size_t> match_person(const std::vector<Person>& persons, std::span<const float> face) {
  // The confirmed persons get a full pass first. A confirmed person at 0.96 therefore wins over an
  // unconfirmed one at 0.99, which is looked at only when the first pass finds nobody.
  for (bool confirmed : {true, false}) {
    std::optional<std::size_t> best;
    float best_similarity = 0.0f;
    for (std::size_t i = 0; i < persons.size(); ++i) {
      const Person& p = persons[i];
      // A centroid of another length comes from another feature model: not comparable.
      if (p.confirmed != confirmed || p.centroid.empty() || p.centroid.size() != face.size()) continue;
      const float sim = face_similarity(p.centroid, face);
      // Written as a negated test so that a NaN similarity is rejected too; `sim <
      // kMatchThreshold` would let it through.
      if (!(sim >= kMatchThreshold)) continue;
      if (!best || sim > best_similarity) {
        best = i;
        best_similarity = sim;
      }
    }
    if (best) return best;
  }
  return std::nullopt;
}

std::optional<std::vector<PersonGroup>> assign_faces(std::vector<Person>& persons, const std::vector<FaceRecord>& faces,
                                                     const std::function<std::string()>& new_id,
                                                     const CancelCheck& cancelled) {
  // Persons below this index came from the caller; those appended later are new and still need
  // their centroids normalised at the end.
  const std::size_t stored = persons.size();
  // The dot product is a cosine only for unit vectors, so stored centroids are brought to unit
  // length before the first match.
  for (auto& p : persons) l2_normalize(p.centroid);
  std::vector<std::size_t> owner(faces.size(), SIZE_MAX);
  std::vector<std::size_t> unmatched;
  for (std::size_t f = 0; f < faces.size(); ++f) {
    const auto& emb = faces[f].embedding;
    auto hit = match_person(persons, emb);
    if (!hit) {
      unmatched.push_back(f);
      continue;
    }
    Person& p = persons[*hit];
    const auto n = static_cast<float>(p.photo_count);
    const std::size_t common = std::min(p.centroid.size(), emb.size());
    // Running mean weighted by the faces seen so far: with n = 3, a component of 0.2 and a new
    // value of 0.6 give (0.6 + 0.6) / 4 = 0.3. The mean is shorter than a unit vector in general,
    // hence the normalising after it.
    for (std::size_t k = 0; k < common; ++k) p.centroid[k] = (p.centroid[k] * n + emb[k]) / (n + 1.0f);
    l2_normalize(p.centroid);
    // Stops at the largest 32-bit value; wrapping to 0 would make the next face replace the
    // centroid outright.
    if (p.photo_count < 0xFFFFFFFFu) ++p.photo_count;
    owner[f] = *hit;
  }
  std::vector<std::vector<float>> rest;
  rest.reserve(unmatched.size());
  for (std::size_t f : unmatched) rest.push_back(faces[f].embedding);
  auto roots = cluster_embeddings(rest, kClusterThreshold, cancelled);
  if (!roots) return std::nullopt;
  // One new person per cluster, in the order of each cluster's first face.
  std::vector<std::size_t> person_of_root(rest.size(), SIZE_MAX);
  for (std::size_t u = 0; u < rest.size(); ++u) {
    const std::size_t root = (*roots)[u];
    const std::vector<float>& emb = rest[u];
    // Roots are indices into `rest`, so they can index this table directly. SIZE_MAX means that no
    // face of the cluster has been seen yet.
    if (person_of_root[root] == SIZE_MAX) {
      Person p;
      // Must see the persons already appended in this loop, otherwise two new clusters would get
      // the same name.
      p.name = next_person_name(persons);
      p.id = new_id();
      p.confirmed = false;
      p.centroid = emb;
      p.photo_count = 1;
      persons.push_back(std::move(p));
      person_of_root[root] = persons.size() - 1;
    } else {
      Person& p = persons[person_of_root[root]];
      const std::size_t common = std::min(p.centroid.size(), emb.size());
      // Only a sum is kept here. Dividing by the count would not change its direction, so the
      // normalising after the loop gives the same centroid as a mean would.
      for (std::size_t k = 0; k < common; ++k) p.centroid[k] += emb[k];
      ++p.photo_count;
    }
    owner[unmatched[u]] = person_of_root[root];
  }
  for (std::size_t i = stored; i < persons.size(); ++i) l2_normalize(persons[i].centroid);

  std::vector<PersonGroup> groups(persons.size());
  for (std::size_t i = 0; i < persons.size(); ++i) {
    groups[i].id = persons[i].id;
    groups[i].name = persons[i].name;
    groups[i].confirmed = persons[i].confirmed;
  }
  // Each face has an owner by now, matched or new. Similarity is measured against the final
  // centroid, so it can differ from the value that decided the match and even fall below the
  // threshold.
  for (std::size_t f = 0; f < faces.size(); ++f) {
    const Person& p = persons[owner[f]];
    groups[owner[f]].photos.push_back(
        FacePhoto{faces[f].path, faces[f].name, face_similarity(faces[f].embedding, p.centroid), faces[f].crop});
  }
  // Stored persons without a face in this run leave the answer but stay in `persons`.
  std::erase_if(groups, [](const PersonGroup& g) { return g.photos.empty(); });
  // Confirmed groups come first, then larger ones; the stable sort keeps equals in the order of
  // `persons`.
  std::stable_sort(groups.begin(), groups.end(), [](const PersonGroup& a, const PersonGroup& b) {
    if (a.confirmed != b.confirmed) return a.confirmed;
    return a.photos.size() > b.photos.size();
  });
  for (auto& g : groups) {
    std::stable_sort(g.photos.begin(), g.photos.end(),
                     [](const FacePhoto& a, const FacePhoto& b) { return a.similarity > b.similarity; });
  }
  return groups;
}

std::string write_groups(const std::vector<PersonGroup>& groups) {
  ojson out = ojson::array();
  for (const auto& g : groups) {
    ojson photos = ojson::array();
    for (const auto& p : g.photos) {
      photos.push_back(ojson{
          {"path", p.path}, {"name", p.name}, {"similarity", f32_json(p.similarity)}, {"crop", crop_json(p.crop)}});
    }
    out.push_back(ojson{{"id", g.id}, {"name", g.name}, {"confirmed", g.confirmed}, {"photos", std::move(photos)}});
  }
  return to_compact(out);
}

}  // namespace orvanta::faces
