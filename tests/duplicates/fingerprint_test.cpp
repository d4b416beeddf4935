/*
 * Checks how files of equal size are told apart by content: first by a partial fingerprint of the
 * size and sampled ends, then by an MD5 of the whole file for those whose partials match. Tests
 * write files into a temporary directory and compare the results with digests computed from the
 * bytes in memory. The reader is a pair of functions passed in, which lets a test count reads or
 * cancel during one. The chunked phase takes groups in order, adds to shared counters and reports
 * progress through the event sink, so a ScopedEventLog has to exist before the phase starts.
 */
#include "duplicates/fingerprint.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <random>

#include "duplicates/dup_test_util.h"
#include "support/temp_dir.h"

namespace orvanta::duplicates {
namespace {

using orvanta::testing::TempDir;
using testing::ScopedEventLog;

// The same seed gives the same bytes on each run, since the output of std::mt19937 is fixed by the
// standard. The cast keeps the low eight bits of each number.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// Writes the lowest byte first whatever the byte order of the host: 258 becomes 02 01 followed by
// six zero bytes.
std::string le64(std::uint64_t v) {
  std::string s;
  for (int i = 0; i < 8; ++i) s += static_cast<char>(v >> (8 * i));
  return s;
}

// The partial fingerprint as its rule states it, from the content.
std::string expected_partial(const std::string& content) {
  // Up to 8192 bytes the tail is not fed at all, so of a 6000-byte file the bytes from 4096 on are
  // covered only by the size. From 8193 on the last 4096 bytes are added, which there leaves just
  // the byte at 4096 unsampled.
  std::string fed = le64(content.size()) + content.substr(0, 4096);
  if (content.size() > 8192) fed += content.substr(content.size() - 4096);
  return md5_hex(fed);
}

// The size is what the caller claims and is not read from disk, so a test can describe a file that
// does not exist. The time is a constant.
ScannedFile scanned(const std::filesystem::path& p, std::uint64_t size) {
  return ScannedFile{p.string(), p.filename().string(), "2024-01-01 00:00:00", size};
}

TEST(Md5, Rfc1321Vectors) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [in, out] : vectors) {
    EXPECT_EQ(md5_hex(in), out) << in;
    // Two updates must give the same digest as one. The 80-byte vector is fed as 40 and 40, so the
    // 64-byte MD5 block fills up in the middle of the second piece; the empty and one-byte vectors
    // start with an update of length zero.
    Md5 split;  // fed in pieces
    const std::string s = in;
    split.update(s.data(), s.size() / 2);
    split.update(s.data() + s.size() / 2, s.size() - s.size() / 2);
    EXPECT_EQ(split.hex(), out) << in;
  }
}

// The byte layout of the partial fingerprint, for sizes around its thresholds; the reader's
// whole-file shortcut must give the same partial and the whole content.
TEST(PartialFingerprint, SizeThenHeadThenTail) {
  TempDir dir;
  // The sizes sit on both sides of each limit: 4096 for the head, 8192 for the tail and 65536 for
  // the reader's shortcut.
  for (std::size_t size : {0u, 1u, 100u, 4095u, 4096u, 4097u, 6000u, 8192u, 8193u, 10000u, 65536u, 65537u, 200000u}) {
    SCOPED_TRACE(size);
    const std::string content = random_bytes(size, static_cast<unsigned>(size));
    const auto p = dir.write("f" + std::to_string(size), content);
    auto partial = partial_fingerprint(p.string());
    ASSERT_TRUE(partial.ok()) << partial.error;
    EXPECT_EQ(*partial.value, expected_partial(content));
    auto via_reader = file_reader().partial(p.string());
    ASSERT_TRUE(via_reader.ok());
    EXPECT_EQ(via_reader.value->fingerprint, expected_partial(content));
    if (via_reader.value->content) {
      EXPECT_EQ(*via_reader.value->content, content);
    }
    // The reader hands back the content up to and including 65536 bytes; a file of 65537 bytes
    // yields the fingerprint alone.
    EXPECT_EQ(via_reader.value->content.has_value(), size <= 65536);
    auto full = full_fingerprint(p.string());
    ASSERT_TRUE(full.ok());
    EXPECT_EQ(*full.value, md5_hex(content));
  }
}

TEST(PartialFingerprint, MissingFileFailsToOpen) {
  TempDir dir;
  auto partial = partial_fingerprint((dir / "gone").string());
  ASSERT_FALSE(partial.ok());
  // rfind with position 0 tests for a prefix, so the text that follows the colon is left open.
  EXPECT_EQ(partial.error.rfind("打开文件失败: ", 0), 0u) << partial.error;
  auto full = full_fingerprint((dir / "gone").string());
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error.rfind("打开文件失败: ", 0), 0u) << full.error;
}

// Files that share their sampled ranges are told apart by their whole content.
TEST(FingerprintSizeGroup, SameSamplesDifferentMiddles) {
  struct Case {
    const char* what;
    std::size_t size;
    // Half-open range: `to` is the first byte that is equal again.
    std::size_t from, to;  // the bytes that differ
  };
  const Case cases[] = {
      {"6000 bytes differing after the first 4096", 6000, 4096, 6000},
      {"10000 bytes differing only in 4096..5903", 10000, 4096, 5904},
      {"1 MiB differing in the middle", 1 << 20, 500000, 500001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string a = random_bytes(c.size, 7);
    std::string b = a;
    // The complement of a byte always differs from it, so the whole range is certain to change.
    for (std::size_t i = c.from; i < c.to; ++i) b[i] = static_cast<char>(~b[i]);
    const auto pa = dir.write("a", a), pb = dir.write("b", b), pc = dir.write("c", a);
    // This is the premise of the case: with equal partials, only reading the files whole can
    // separate a from b.
    EXPECT_EQ(*partial_fingerprint(pa.string()).value, *partial_fingerprint(pb.string()).value);
    // Records keep the order of the input. File b stays in the result although no other file has
    // its content, because a shared partial fingerprint is enough to be listed; its own digest is
    // what sets it apart.
    auto out = fingerprint_size_group({scanned(pa, c.size), scanned(pb, c.size), scanned(pc, c.size)}, file_reader());
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), 3u);
    EXPECT_EQ((*out)[0].md5, md5_hex(a));
    EXPECT_EQ((*out)[1].md5, md5_hex(b));
    EXPECT_EQ((*out)[2].md5, md5_hex(a));
    EXPECT_NE((*out)[0].md5, (*out)[1].md5);
    EXPECT_FALSE((*out)[0].file.is_original);
  }
}

// A reader that counts its reads and delegates to the real one (without the small-file
// shortcut, so that every full fingerprint is a read of its own).
struct CountingReader {
  // Atomic, so the counts stay right even if the reader is called from several threads.
  std::atomic<int> partials{0};
  std::atomic<int> fulls{0};
  // Both functions capture `this`, so the CountingReader must outlive the reader it returns.
  FingerprintReader reader() {
    return FingerprintReader{[this](const std::string& p) -> Result<PartialPrint> {
                               ++partials;
                               auto r = partial_fingerprint(p);
                               if (!r.ok()) return Result<PartialPrint>::failure(r.error);
                               return Result<PartialPrint>::success(PartialPrint{*r.value, std::nullopt});
                             },
                             [this](const std::string& p, const CancelToken* t) {
                               ++fulls;
                               return full_fingerprint(p, t);
                             }};
  }
};

// Five files of one size but with different seeds have five different partials. None has a
// partner, so none is read whole and the result is empty.
TEST(FingerprintSizeGroup, DistinctPartialsReadNothingWhole) {
  TempDir dir;
  std::vector<ScannedFile> group;
  for (int i = 0; i < 5; ++i)
    group.push_back(scanned(dir.write("f" + std::to_string(i), random_bytes(20000, i)), 20000));
  CountingReader counting;
  auto out = fingerprint_size_group(group, counting.reader());
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->empty());
  EXPECT_EQ(counting.partials.load(), 5);
  EXPECT_EQ(counting.fulls.load(), 0);
}

// Files without content still form a group: their partial covers only the size, and their full
// digest is the MD5 of no bytes.
TEST(FingerprintSizeGroup, EmptyFilesShareTheEmptyDigest) {
  TempDir dir;
  auto out = fingerprint_size_group({scanned(dir.write("a", ""), 0), scanned(dir.write("b", ""), 0)}, file_reader());
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 2u);
  EXPECT_EQ((*out)[0].md5, "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ((*out)[1].md5, "d41d8cd98f00b204e9800998ecf8427e");
}

// A member that cannot be read is left out without failing the group, and the two that remain are
// still matched with each other.
TEST(FingerprintSizeGroup, FileDeletedAfterTheWalkDropsOut) {
  TempDir dir;
  const std::string a = random_bytes(3000, 1);
  auto out = fingerprint_size_group(
      {scanned(dir.write("a", a), 3000), scanned(dir / "deleted", 3000), scanned(dir.write("c", a), 3000)},
      file_reader());
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 2u);
  EXPECT_EQ((*out)[0].file.name, "a");
  EXPECT_EQ((*out)[1].file.name, "c");
}

// 65 size groups are two chunks: two events, the second at exactly 95.
TEST(FingerprintChunks, ProgressPerChunkOfSixtyFour) {
  TempDir dir;
  std::vector<std::vector<ScannedFile>> groups;
  std::uint64_t files = 0, first_chunk = 0;
  for (int g = 0; g < 65; ++g) {
    std::vector<ScannedFile> group;
    // Groups have 2, 3 or 4 files in turn: 191 files in the first 64 groups and 3 in the last, 194
    // together. The first event is therefore at 50 + 45 * 191 / 194, about 94.3.
    const int n = 2 + g % 3;
    for (int k = 0; k < n; ++k) {
      // The length g + 1 is unique to the group, and members alternate between 'a' and 'b'. Group
      // 0 holds "a" and "b", which share nothing; group 1 holds "aa", "bb", "aa", so its first
      // record is g1_0.
      const std::string content(static_cast<std::size_t>(g + 1), static_cast<char>('a' + k % 2));
      group.push_back(scanned(dir.write(fmt::format("g{}_{}", g, k), content), g + 1));
    }
    files += n;
    if (g < 64) first_chunk += n;
    groups.push_back(std::move(group));
  }
  ScopedEventLog events;
  // The first number is only passed on as the total and processed counts of the events. The second
  // is the divisor of the percentage, and the third is `done`, which the phase advances.
  HashCounters counters{1000, files, 0};
  auto out = fingerprint_chunks(groups, kChunkGroups, counters, "duplicate-progress");
  ASSERT_TRUE(out.ok());
  auto ev = events->named("duplicate-progress");
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].payload["total"], 1000);
  EXPECT_EQ(ev[0].payload["processed"], 1000);
  EXPECT_EQ(ev[0].payload["current_item"], "正在计算文件指纹...");
  EXPECT_DOUBLE_EQ(ev[0].payload["percentage"].get<double>(),
                   std::fma(double(first_chunk) / double(files), 45.0, 50.0));
  // When all files are done the quotient is exactly 1, so 95 can be compared without a tolerance.
  EXPECT_EQ(ev[1].payload["percentage"].get<double>(), 95.0);
  EXPECT_EQ(counters.done, files);
  // Records come in group order; the pair of group 0 differs and gives none.
  EXPECT_EQ(out.value->front().file.name, "g1_0");
}

// Many chunks of groups of every kind (small files kept whole until the split or hashed at
// once, large files read twice, members that differ, a file gone): the phase, spread over the
// pool, answers what the groups give one after the other, and its events rise in chunk order.
TEST(FingerprintChunks, ParallelPhaseAnswersTheSequentialRecords) {
  TempDir dir;
  std::vector<std::vector<ScannedFile>> groups;
  std::uint64_t files = 0;
  // 130 groups make chunks of 64, 64 and 2, hence three events.
  for (int g = 0; g < 130; ++g) {
    std::vector<ScannedFile> group;
    // Sizes around the whole-read and kept-content limits, each group its own size.
    const std::size_t size = g % 5 == 0 ? 70000 + g : g % 5 == 1 ? 65536 - g : g % 5 == 2 ? 9000 + g : 100 + g;
    const int n = g % 7 == 0 ? 20 : 2 + g % 4;  // 20 of 64 KiB are more than is kept
    const std::string base = random_bytes(size, static_cast<unsigned>(g));
    for (int k = 0; k < n; ++k) {
      std::string content = base;
      // In the groups of 9000 bytes and more the middle byte lies outside both samples, so only
      // the full digest shows the change. In the groups of about 100 bytes it lies within the head
      // and changes the partial as well. Member 11 gets this change and the next one.
      if (k % 3 == 2) content[size / 2] = static_cast<char>(~content[size / 2]);  // same head and tail
      if (k % 4 == 3) content[0] = static_cast<char>(~content[0]);                // another head
      const auto p = dir / fmt::format("g{}_{}", g, k);
      // The missing file is still listed in its group, as if it had vanished between the walk and
      // the hashing.
      if (!(g % 11 == 0 && k == 1)) dir.write(p.filename().string(), content);  // a file gone
      group.push_back(scanned(p, size));
    }
    files += group.size();
    groups.push_back(std::move(group));
  }
  // The reference is built one group at a time in input order, so the comparison by index below
  // also checks that spreading the work over threads does not reorder the records.
  std::vector<HashedFile> expected;
  for (const auto& group : groups) {
    auto one = fingerprint_size_group(group, file_reader());
    ASSERT_TRUE(one);
    for (auto& h : *one) expected.push_back(std::move(h));
  }
  ScopedEventLog events;
  HashCounters counters{files, files, 0};
  auto out = fingerprint_chunks(groups, kChunkGroups, counters, "duplicate-progress");
  ASSERT_TRUE(out.ok());
  ASSERT_EQ(out.value->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ((*out.value)[i].file.path, expected[i].file.path) << i;
    EXPECT_EQ((*out.value)[i].md5, expected[i].md5) << i;
  }
  // The reference came from the same hashing code, so each digest is also checked against the
  // file's bytes, read here separately.
  for (const auto& h : *out.value) {
    std::ifstream in(h.file.path, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(h.md5, md5_hex(content)) << h.file.path;
  }
  auto ev = events->named("duplicate-progress");
  ASSERT_EQ(ev.size(), 3u);
  std::uint64_t done = 0;
  for (std::size_t c = 0; c < ev.size(); ++c) {
    // Progress counts the listed files of a chunk, including those that are gone; otherwise the
    // last event would stop short of 95. The min keeps the last chunk, groups 128 and 129, within
    // the list.
    for (std::size_t g = c * kChunkGroups; g < std::min(groups.size(), (c + 1) * kChunkGroups); ++g) {
      done += groups[g].size();
    }
    // The comparison is exact, so the expected value uses the same fused operation. A separate
    // multiplication and addition round twice and may differ in the last bit.
    EXPECT_EQ(ev[c].payload["percentage"].get<double>(), std::fma(double(done) / double(files), 45.0, 50.0)) << c;
  }
  EXPECT_EQ(ev.back().payload["percentage"].get<double>(), 95.0);
}

// An empty phase succeeds with an empty list and sends nothing, not even a closing event.
TEST(FingerprintChunks, NoGroupsNoEvents) {
  ScopedEventLog events;
  HashCounters counters{10, 0, 0};
  auto out = fingerprint_chunks({}, kChunkGroups, counters, "duplicate-progress");
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(out.value->empty());
  EXPECT_TRUE(events->named("duplicate-progress").empty());
}

// A large file stops being hashed a few MiB after the stop: a sparse 8 GiB file would take
// many seconds to read whole.
TEST(FullFingerprint, StopsInsideALargeFile) {
  TempDir dir;
  const auto p = dir / "big";
  { std::ofstream(p) << ""; }
  // Growing the file with truncate sets its length without writing data, so it takes up hardly any
  // space where sparse files are supported.
  ASSERT_EQ(::truncate(p.c_str(), 8ll << 30), 0);
  CancelToken token("duplicate");
  // The token is already set when the hashing starts, so the call has to notice it between reads
  // and return the cancel error in place of a digest.
  token.cancel();
  auto r = full_fingerprint(p.string(), &token);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error, "[CANCELLED] 用户已取消操作");

  // Through the phase: the token set while the first file is being read.
  CancelToken later("duplicate");
  // The partial stage runs undisturbed. The token is set on entry to the first full fingerprint,
  // which shows that the phase passes its token down to the reader. `later` is captured by
  // reference and must outlive the reader.
  FingerprintReader reader{[](const std::string& path) -> Result<PartialPrint> {
                             auto r = partial_fingerprint(path);
                             return Result<PartialPrint>::success(PartialPrint{*r.value, std::nullopt});
                           },
                           [&later](const std::string& path, const CancelToken* t) {
                             later.cancel();
                             return full_fingerprint(path, t);
                           }};
  const auto q = dir / "big2";
  { std::ofstream(q) << ""; }
  ASSERT_EQ(::truncate(q.c_str(), 8ll << 30), 0);
  HashCounters counters{2, 2, 0};
  ScopedEventLog events;
  // One group of two files. Both are all zeros and of the same length, so their partials match and
  // the full read, where the cancel happens, is reached.
  auto out = fingerprint_chunks({{scanned(p, 8ull << 30), scanned(q, 8ull << 30)}}, kChunkGroups, counters,
                                "duplicate-progress", &later, reader);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error, "[CANCELLED] 用户已取消操作");
  // An event belongs to a finished chunk, and this one was stopped inside.
  EXPECT_TRUE(events->named("duplicate-progress").empty());
}

}  // namespace
}  // namespace orvanta::duplicates
