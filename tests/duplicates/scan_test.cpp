/*
 * Runs duplicate scans over small folder trees built for each test and checks the groups, the
 * totals, the progress events and the answer to a stop. Most tests write files into a TempDir,
 * pass its path to the scan helper and compare the returned groups. Tests that watch progress
 * create a ScopedEventLog before the scan, because the events are read back from it afterwards.
 * The stop tests call find_duplicates directly, since they need their own token and expect an
 * error. Directory order is not fixed, so names are sorted before comparing wherever the order is
 * not itself under test.
 */
#include "duplicates/scan.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "duplicates/dup_test_util.h"
#include "duplicates/image_hash.h"
#include "image_util/image_util.h"
#include "support/temp_dir.h"

namespace orvanta::duplicates {
namespace {

namespace fs = std::filesystem;
using orvanta::testing::TempDir;
using testing::ScopedEventLog;

// A failed scan is recorded with its error text but does not end the calling test, which goes on
// with an empty result. Callers therefore assert the number of groups before they index into them.
DuplicateScanResult scan(const std::vector<std::string>& roots, const std::string& mode) {
  CancelToken token("duplicate");
  auto r = find_duplicates(token, roots, mode);
  EXPECT_TRUE(r.ok()) << r.error;
  return r.ok() ? *r.value : DuplicateScanResult{};
}

// Keeps the group's own file order, so a test can check the order itself or sort the copy first.
std::vector<std::string> names(const DuplicateGroup& g) {
  std::vector<std::string> out;
  for (const auto& f : g.files) out.push_back(f.name);
  return out;
}

// Returns the first file flagged as original, or an empty string when none is. A second flagged
// file would go unnoticed here, so the test of the ordering counts the flags separately.
std::string original(const DuplicateGroup& g) {
  for (const auto& f : g.files)
    if (f.is_original) return f.name;
  return "";
}

TEST(DetectMode, OnlyExactTextsSelectSizeAndSimilar) {
  const std::pair<const char*, Mode> cases[] = {
      {"size", Mode::Size}, {"similar", Mode::Similar}, {"md5", Mode::Exact},     {"both", Mode::Exact},
      {"", Mode::Exact},    {"SIZE", Mode::Exact},      {"Similar", Mode::Exact}, {"size ", Mode::Exact},
  };
  // The match is on the whole text and is case-sensitive: "SIZE" and "size " with its trailing
  // space both fall back to Exact, as do unknown and empty texts.
  for (const auto& [text, mode] : cases) EXPECT_EQ(detect_mode(text), mode) << text;
  // And the kind the groups then carry.
  TempDir dir;
  dir.write("a", "same");
  dir.write("b", "same");
  for (const auto& [text, mode] : cases) {
    // The two files hold plain text, not pictures, so similar mode has no group to check here.
    if (mode == Mode::Similar) continue;
    auto r = scan({dir.path().string()}, text);
    ASSERT_EQ(r.duplicate_groups.size(), 1u) << text;
    EXPECT_EQ(r.duplicate_groups[0].kind, mode == Mode::Size ? "size" : "exact") << text;
  }
}

TEST(FindDuplicates, EmptyPathsAnswerNothingWithOneFinalEvent) {
  for (const char* mode : {"md5", "size", "similar"}) {
    ScopedEventLog events;
    auto r = scan({}, mode);
    EXPECT_EQ(r.total_files, 0u);
    EXPECT_TRUE(r.duplicate_groups.empty());
    EXPECT_EQ(r.total_duplicates, 0u);
    EXPECT_EQ(r.wasted_space, 0u);
    // The raw text is compared, which pins the key order and the 100.0 as well as the values. With
    // a total of 0 the percentage must still come out as 100, not as the result of a division by
    // zero.
    EXPECT_EQ(events->raw("duplicate-progress"),
              std::vector<std::string>{R"({"total":0,"processed":0,"current_item":null,"percentage":100.0})"});
  }
}

// What the walk gives the scan: missing roots skipped, a file as a root, hidden names left out.
TEST(FindDuplicates, WhatIsWalked) {
  TempDir dir;
  // Each file holds the same single byte, so a hidden file that slipped through the walk would
  // join the one group and change both the count and the names.
  dir.write("a/one.txt", "x");
  dir.write("a/two.txt", "x");
  dir.write("a/.hidden.txt", "x");
  dir.write("a/.hid/three.txt", "x");
  dir.write("b/four.txt", "x");
  const std::string a = (dir / "a").string(), b4 = (dir / "b/four.txt").string();
  // Of the four roots only two exist. The folder gives one.txt and two.txt and the single file
  // gives four.txt, hence a total of 3. The missing roots must neither fail the scan nor add to
  // the count.
  auto r = scan({(dir / "missing").string(), a, b4, (dir / ".hidden-root").string()}, "size");
  EXPECT_EQ(r.total_files, 3u);
  ASSERT_EQ(r.duplicate_groups.size(), 1u);
  auto n = names(r.duplicate_groups[0]);
  std::sort(n.begin(), n.end());
  EXPECT_EQ(n, (std::vector<std::string>{"four.txt", "one.txt", "two.txt"}));
  EXPECT_EQ(r.duplicate_groups[0].md5, "size_1");
}

TEST(FindDuplicates, SizeAndContentTable) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, std::string>> files;
    const char* mode;
    std::size_t groups;
    // For a group of n files, duplicates grows by n - 1 and wasted by (n - 1) times the size:
    // three files of 100 bytes give 2 and 200. Empty files still count as duplicates but waste 0.
    std::uint64_t duplicates, wasted;
    const char* key;  // of the first group
  };
  const std::string k100(100, 'k');
  const Case cases[] = {
      {"empty files, size", {{"a", ""}, {"b", ""}}, "size", 1, 1, 0, "size_0"},
      {"empty files, exact", {{"a", ""}, {"b", ""}}, "md5", 1, 1, 0, "d41d8cd98f00b204e9800998ecf8427e"},
      {"equal size, different content, size", {{"a", "abc"}, {"b", "xyz"}}, "size", 1, 1, 3, "size_3"},
      {"equal size, different content, exact", {{"a", "abc"}, {"b", "xyz"}}, "md5", 0, 0, 0, ""},
      {"equal content, different size", {{"a", "abc"}, {"b", "abcabc"}}, "md5", 0, 0, 0, ""},
      {"three of 100 bytes", {{"a", k100}, {"b", k100}, {"c", k100}}, "size", 1, 2, 200, "size_100"},
      {"three of 100 bytes, exact",
       {{"a", k100}, {"b", k100}, {"c", k100}},
       "both",
       1,
       2,
       200,
       "1c3658dd5da9a0f59f57e455b7b15f4f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    for (const auto& [name, content] : c.files) dir.write(name, content);
    auto r = scan({dir.path().string()}, c.mode);
    EXPECT_EQ(r.total_files, c.files.size());
    // Has to be an assertion that stops the test, because the key check below reads the first
    // group. It also means that the cases after a failing one do not run.
    ASSERT_EQ(r.duplicate_groups.size(), c.groups);
    EXPECT_EQ(r.total_duplicates, c.duplicates);
    EXPECT_EQ(r.wasted_space, c.wasted);
    if (c.groups > 0) {
      EXPECT_EQ(r.duplicate_groups[0].md5, c.key);
    }
  }
}

// Four files of equal content differ only in their modification times, so the order within the
// group depends on time and, for c and d, on the walk. Both modes must order them alike.
TEST(FindDuplicates, OriginalIsTheEarliestUnknownLastWalkOrderOnTies) {
  TempDir dir;
  const auto a = dir.write("a", "same"), b = dir.write("b", "same"), c = dir.write("c", "same"),
             d = dir.write("d", "same");
  // As a plain number this is the smallest of the four times, so sorting on the raw value would
  // make it the original. It has to sort last instead.
  testing::set_mtime(a, -5000);       // before 1970: "unknown"
  testing::set_mtime(b, 1700000000);  // 2023
  testing::set_mtime(c, 1600000000);  // 2020, the earliest
  testing::set_mtime(d, 1600000000);
  for (const char* mode : {"size", "md5"}) {
    auto r = scan({dir.path().string()}, mode);
    ASSERT_EQ(r.duplicate_groups.size(), 1u);
    const auto& g = r.duplicate_groups[0];
    ASSERT_EQ(g.files.size(), 4u);
    EXPECT_EQ(g.files.back().modified, "unknown");
    EXPECT_EQ(g.files.back().name, "a");
    // 1600000000 seconds after the epoch is this moment in UTC; formatting in local time would
    // make the result depend on the machine's zone.
    EXPECT_EQ(g.files[0].modified, "2020-09-13 12:26:40");
    EXPECT_TRUE(g.files[0].is_original);
    EXPECT_EQ(std::count_if(g.files.begin(), g.files.end(), [](const auto& f) { return f.is_original; }), 1);
    // c and d tie: the one walked first wins.
    std::vector<std::string> walk;
    // The order of a directory's entries is unspecified, so the test lists the folder itself and
    // takes the expected winner from that. This relies on the unchanged folder listing in the same
    // order as it did for the scan.
    for (const auto& e : fs::directory_iterator(dir.path())) walk.push_back(e.path().filename().string());
    const auto ci = std::find(walk.begin(), walk.end(), "c"), di = std::find(walk.begin(), walk.end(), "d");
    EXPECT_EQ(g.files[0].name, ci < di ? "c" : "d");
  }
}

TEST(FindDuplicates, GroupsBySizeDescending) {
  TempDir dir;
  // The sizes are written as 2, 6, 4, so groups left in the order of writing would not pass as
  // descending.
  dir.write("s1", "ab");
  dir.write("s2", "ab");
  dir.write("l1", "abcdef");
  dir.write("l2", "abcdef");
  dir.write("m1", "abcd");
  dir.write("m2", "abcd");
  auto r = scan({dir.path().string()}, "md5");
  ASSERT_EQ(r.duplicate_groups.size(), 3u);
  EXPECT_EQ(r.duplicate_groups[0].size, 6u);
  EXPECT_EQ(r.duplicate_groups[1].size, 4u);
  EXPECT_EQ(r.duplicate_groups[2].size, 2u);
}

// A file reached through two given folders, a symlinked spelling or a hard link is one file:
// it never groups with itself and adds nothing to the space to win.
TEST(FindDuplicates, OverlappingRootsAndHardLinksAreOneFile) {
  TempDir dir;
  dir.write("photos/sub/only.jpg", "the only copy");
  dir.write("photos/a.bin", "twin");
  dir.write("photos/b.bin", "twin");
  // If files were told apart by path alone, only.jpg and hardlink.jpg would form a second group of
  // 13 bytes and both the group count and the wasted space would be wrong.
  fs::create_hard_link(dir / "photos/sub/only.jpg", dir / "photos/hardlink.jpg");
  // The alias lies beside photos, not inside it, so it is reached only when it is given as a root.
  fs::create_directory_symlink(dir / "photos", dir / "alias");
  const std::string photos = (dir / "photos").string();
  // Covers the same root twice, a nested root after and before its parent, and a symlinked
  // spelling. The last set has no overlap and leaves the hard link as the only repeat.
  const std::vector<std::vector<std::string>> root_sets = {
      {photos, photos},
      {photos, (dir / "photos/sub").string()},
      {(dir / "photos/sub").string(), photos},
      {photos, (dir / "alias").string()},
      {photos},
  };
  for (const auto& roots : root_sets) {
    SCOPED_TRACE(roots.back());
    for (const char* mode : {"size", "md5"}) {
      auto r = scan(roots, mode);
      ASSERT_EQ(r.duplicate_groups.size(), 1u) << mode;
      auto n = names(r.duplicate_groups[0]);
      std::sort(n.begin(), n.end());
      EXPECT_EQ(n, (std::vector<std::string>{"a.bin", "b.bin"})) << mode;
      EXPECT_EQ(r.total_duplicates, 1u);
      // One spare copy of the four-byte "twin"; counting a file again for a second root would
      // raise this.
      EXPECT_EQ(r.wasted_space, 4u);
    }
  }
}

TEST(FindDuplicates, ProgressBeforeEachFileThenHashingThenDone) {
  TempDir dir;
  dir.write("a", "same");
  dir.write("b", "same");
  dir.write("c", "other!");
  ScopedEventLog events;
  auto r = scan({dir.path().string()}, "md5");
  auto ev = events->named("duplicate-progress");
  ASSERT_EQ(ev.size(), 5u);  // three files, one hashing chunk, done
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ev[i].payload["total"], 3);
    EXPECT_EQ(ev[i].payload["processed"], i + 1);
    // Collecting fills the first half of the bar: with three files the steps are 16.67, 33.33 and
    // 50.
    EXPECT_DOUBLE_EQ(ev[i].payload["percentage"].get<double>(), 50.0 * (i + 1) / 3);
  }
  // Only "a" and "b" share a size, so there is one size group to hash and a single hashing event,
  // which already stands at the end of that phase.
  EXPECT_EQ(ev[3].payload["current_item"], "正在计算文件指纹...");
  EXPECT_EQ(ev[3].payload["percentage"], 95.0);
  EXPECT_EQ(ev[4].payload["percentage"], 100.0);
  EXPECT_TRUE(ev[4].payload["current_item"].is_null());
}

TEST(FindDuplicates, SixtyFiveSizeGroupsGiveTwoHashingEvents) {
  TempDir dir;
  // Pair g has g + 1 bytes, so the sizes run from 1 to 65 and each pair is a size group of its
  // own, 130 files in all.
  for (int g = 0; g < 65; ++g) {
    dir.write(fmt::format("g{}a", g), std::string(static_cast<std::size_t>(g + 1), 'x'));
    dir.write(fmt::format("g{}b", g), std::string(static_cast<std::size_t>(g + 1), 'x'));
  }
  ScopedEventLog events;
  auto r = scan({dir.path().string()}, "md5");
  EXPECT_EQ(r.duplicate_groups.size(), 65u);
  std::vector<double> hashing;
  for (const auto& e : events->named("duplicate-progress")) {
    if (e.payload["current_item"] == "正在计算文件指纹...") hashing.push_back(e.payload["percentage"].get<double>());
  }
  ASSERT_EQ(hashing.size(), 2u);
  // The first event covers 64 groups, or 128 of the 130 files: 50 + 45 * 128 / 130 is about 94.31.
  // The one group left over gives the second event, at 50 + 45 = 95.
  EXPECT_DOUBLE_EQ(hashing[0], std::fma(128.0 / 130.0, 45.0, 50.0));
  EXPECT_EQ(hashing[1], 95.0);
}

TEST(FindDuplicates, CancelWhileCollectingAnswersTheCancelText) {
  TempDir dir;
  for (int i = 0; i < 10; ++i) dir.write("f" + std::to_string(i), "same");
  for (const char* mode : {"md5", "size", "similar"}) {
    CancelToken token("duplicate");
    ScopedEventLog events;
    // The stop is raised from inside the third progress event, while seven of the ten files are
    // still to come. The scan must notice it before it reports a fourth, which is why exactly
    // three events are expected in each mode.
    events->on_event = [&](const std::string&, const json& p) {
      if (p["processed"] == 3) token.cancel();
    };
    auto r = find_duplicates(token, {dir.path().string()}, mode);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error, "[CANCELLED] 用户已取消操作");
    auto ev = events->named("duplicate-progress");
    ASSERT_EQ(ev.size(), 3u) << mode;
    EXPECT_NE(ev.back().payload["percentage"], 100.0);
  }
}

// Two large files with equal heads and tails are being hashed whole when the stop comes.
TEST(FindDuplicates, CancelWhileHashing) {
  TempDir dir;
  for (const char* n : {"big1", "big2"}) {
    dir.write(n, "");
    // Growing an empty file this way leaves a hole that reads as zeros, so the 4 GiB need hardly
    // any disk space where sparse files are supported. Equal sizes and equal partial fingerprints
    // are what make the scan go on to the full read.
    ASSERT_EQ(::truncate((dir / n).c_str(), 4ll << 30), 0);
  }
  CancelToken token("duplicate");
  ScopedEventLog events;
  FingerprintReader reader = file_reader();
  // Only the full read is wrapped. It sets the stop first and then calls the real reader with the
  // scan's token, so the stop is already set when the long read begins. Were the full read not
  // reached, the token would stay unset and the scan would succeed, failing the test.
  FingerprintReader stopping{reader.partial, [&](const std::string& p, const CancelToken* t) {
                               token.cancel();
                               return reader.full(p, t);
                             }};
  auto r = find_duplicates(token, {dir.path().string()}, "md5", stopping);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error, "[CANCELLED] 用户已取消操作");
  for (const auto& e : events->named("duplicate-progress")) EXPECT_NE(e.payload["percentage"], 100.0);
}

// Similar mode on images whose hashes are chosen: 8 differing bits join, 9 do not, and a
// newcomer is compared with a cluster's first image only.
TEST(FindDuplicates, SimilarModeClusters) {
  struct Img {
    const char* name;
    std::uint64_t hash;
  };
  struct Case {
    const char* what;
    std::vector<Img> images;
    std::vector<std::vector<std::string>> groups;  // by path order
  };
  // 0xff has 8 bits set and 0x1ff has 9, which puts the cases on both sides of the limit. In the
  // chain, c is 8 bits from b but 16 from a; as a is the first image, c stays out, and a lone
  // image makes no group.
  const Case cases[] = {
      {"distance 8 joins", {{"a.png", 0}, {"b.png", 0xff}}, {{"a.png", "b.png"}}},
      {"distance 9 does not", {{"a.png", 0}, {"b.png", 0x1ff}}, {}},
      {"A-B-C chain", {{"a.png", 0}, {"b.png", 0xff}, {"c.png", 0xffff}}, {{"a.png", "b.png"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // Walk order decides who comes first: one folder per image, walked in the given order.
    std::vector<std::string> roots;
    for (const auto& im : c.images) {
      dir.write(std::string("d_") + im.name + "/" + im.name, testing::png_of(testing::image_with_hash(im.hash)));
      roots.push_back((dir / (std::string("d_") + im.name)).string());
    }
    auto r = scan(roots, "similar");
    ASSERT_EQ(r.duplicate_groups.size(), c.groups.size());
    for (std::size_t g = 0; g < c.groups.size(); ++g) {
      EXPECT_EQ(names(r.duplicate_groups[g]), c.groups[g]);
      EXPECT_EQ(r.duplicate_groups[g].kind, "similar");
      // The key is the first image's hash as 16 zero-padded hex digits, not a digest of the file's
      // bytes.
      EXPECT_EQ(r.duplicate_groups[g].md5, fmt::format("{:016x}", c.images[0].hash));
    }
  }
}

TEST(FindDuplicates, SimilarModeKeepsTheSharpestAndKeysByTheFirstPath) {
  TempDir dir;
  // The same picture, a blurred (smooth) and a crisp (noisy edge) version; the crisp one sorts
  // last by path and is still the original. Key and size come from the first path.
  const auto smooth = testing::grey_image(64, 64, [](std::uint32_t x, std::uint32_t) { return std::uint8_t(x * 3); });
  const auto crisp = testing::grey_image(64, 64, [](std::uint32_t x, std::uint32_t y) {
    // Every second pixel is raised by 6 in a checkerboard. That adds edges for the sharpness
    // measure while the ramp below stays the same, so the two hashes remain close enough to join.
    return std::uint8_t(std::min(255u, x * 3 + ((x + y) % 2 ? 6u : 0u)));
  });
  dir.write("a_smooth.png", testing::png_of(smooth));
  dir.write("z_crisp.png", testing::png_of(crisp));
  // These three count towards the total of files and get progress events, but must not appear in a
  // group or make the scan fail.
  dir.write("notes.txt", "not an image");
  dir.write("anim.gif", "GIF89a");
  dir.write("phone.heic", "....ftypheic");
  ScopedEventLog events;
  auto r = scan({dir.path().string()}, "similar");
  EXPECT_EQ(r.total_files, 5u);
  // Five files and the closing event; unlike exact mode, no separate hashing event is expected.
  EXPECT_EQ(events->named("duplicate-progress").size(), 6u);
  ASSERT_EQ(r.duplicate_groups.size(), 1u);
  const auto& g = r.duplicate_groups[0];
  EXPECT_EQ(names(g), (std::vector<std::string>{"a_smooth.png", "z_crisp.png"}));
  EXPECT_EQ(original(g), "z_crisp.png");
  auto first = image_util::open_image((dir / "a_smooth.png").string(), 512);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(g.md5, fmt::format("{:016x}", dhash(*first.value)));
  EXPECT_EQ(g.size, fs::file_size(dir / "a_smooth.png"));
  // With two files in the group, one group size is wasted. That size is the first path's, not that
  // of the original.
  EXPECT_EQ(r.wasted_space, fs::file_size(dir / "a_smooth.png"));
  EXPECT_EQ(r.total_duplicates, 1u);
}

TEST(FindDuplicates, SimilarModeEqualSharpnessFirstPathWins) {
  TempDir dir;
  const auto img = testing::png_of(testing::image_with_hash(0x0f0f0f0f0f0f0f0full));
  // b.png is written first, so the order of writing would pick the wrong original.
  dir.write("b.png", img);
  dir.write("a.png", img);
  fs::create_hard_link(dir / "a.png", dir / "c_link.png");  // the same file: not a copy
  // The root is given twice on top of the hard link. A group of two shows that neither the second
  // visit nor the extra name counted as another copy.
  auto r = scan({dir.path().string(), dir.path().string()}, "similar");
  ASSERT_EQ(r.duplicate_groups.size(), 1u);
  EXPECT_EQ(r.duplicate_groups[0].files.size(), 2u);
  EXPECT_EQ(original(r.duplicate_groups[0]), "a.png");
}

TEST(FindDuplicates, JsonKeysInOrder) {
  DuplicateScanResult r;
  r.total_files = 2;
  // A group of one file with the totals left at 0 shows that to_json writes the stored values and
  // does not work them out from the groups.
  r.duplicate_groups.push_back(DuplicateGroup{"size_1", 1, {{"/p/a", "a", "2024-01-01 00:00:00", true, 1}}, "size"});
  EXPECT_EQ(to_compact(to_json(r)),
            R"({"total_files":2,"duplicate_groups":[{"md5":"size_1","size":1,"files":[{"path":"/p/a","name":"a",)"
            R"("modified":"2024-01-01 00:00:00","is_original":true,"size":1}],"kind":"size"}],)"
            R"("total_duplicates":0,"wasted_space":0})");
}

}  // namespace
}  // namespace orvanta::duplicates
