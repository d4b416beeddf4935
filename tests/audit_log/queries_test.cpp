/*
 * Checks listing, summarizing and deleting log entries in a folder that mixes real entries with
 * files that must be passed over. Listing and deletion choose files by the date in the name, while
 * the summary falls back to the stored timestamp when the name has none. A dated file is counted
 * and deleted even if its text does not parse, but it is not listed. SetUp builds the same folder
 * for each fixture test, so adding a file there can change the expected ids, counts and sizes.
 */
#include <gtest/gtest.h>

#include "audit_log/audit_log.h"
#include "audit_log/log_test_support.h"

namespace orvanta::audit_log {
namespace {

using orvanta::testing::file_names;
using orvanta::testing::TempDir;
using orvanta::testing::write_file;

// Adds the same final line break that write_log_entry stores. The result is dereferenced directly,
// so id and timestamp must be valid UTF-8.
std::string entry_text(const std::string& id, const std::string& timestamp, std::uint64_t size = 0) {
  return *serialize_log_entry(LogEntry{id, timestamp, "做了 " + id, size}).value + "\n";
}

// A logs folder holding every kind of file the operations must tell apart.
class LogFolderTest : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path dir = tmp.path();

  std::uint64_t put(const std::string& name, const std::string& bytes) {
    write_file(dir / name, bytes);
    return bytes.size();
  }

  void SetUp() override {
    // 2025-03-14: three entries, two with the same timestamp, one stored under another day's
    // timestamp, one that does not parse, one that is not UTF-8.
    put("2025-03-14-a.json", entry_text("a", "2025-03-14 09:00:00.000"));
    put("2025-03-14-b.json", entry_text("b", "2025-03-14 11:00:00.000", 2048));
    put("2025-03-14-c.json", entry_text("c", "2025-03-14 09:00:00.000"));
    put("2025-03-14-d.json", entry_text("d", "2025-03-20 08:00:00.000"));
    put("2025-03-14-e.json", entry_text("e", "2025-03-14 11:00:00.0001"));  // longer beats prefix
    put("2025-03-14-broken.json", "{\"id\":\"x\"");
    put("2025-03-14-latin1.json", "{\"id\":\"\xe9\",\"timestamp\":\"t\",\"action\":\"a\",\"size\":0}");
    put("2025-03-13-f.json", entry_text("f", "2025-03-13 23:59:59.999"));
    put("2025_03_14-g.json", entry_text("g", "2025-03-14 10:00:00.000"));
    // Undated entries count in the summary by their timestamp.
    put("old-entry.json", entry_text("h", "2025-03-14 07:00:00.000"));
    put("short.json", entry_text("i", "2025-3"));
    put("empty-ts.json", entry_text("j", ""));
    put("2025-03-14.json", entry_text("k", "2025-03-12 07:00:00.000"));  // 11th byte is a dot
    // Never entries.
    put("settings.json", "{\"retention_days\":7}");
    put("notes.json", "[1,2,3]");
    put("2025-03-14-x.JSON", entry_text("l", "2025-03-14 12:00:00.000"));
    put("2025-03-14-y.json.tmp", entry_text("m", "2025-03-14 12:00:00.000"));
    put("README", "hello");
  }

  std::vector<std::string> listed_ids(std::string_view date) {
    auto r = load_day_entries(dir, date);
    EXPECT_TRUE(r.ok()) << r.error;
    std::vector<std::string> ids;
    if (r.ok()) {
      for (const auto& e : *r.value) ids.push_back(e.id);
    }
    return ids;
  }
};

// The file name decides membership and the stored timestamp decides order: d is filed under 14
// March but stamped 20 March, so it comes first. e beats b because its timestamp is b's with one
// more digit. The broken and the non-UTF-8 file drop out without an error, leaving five.
TEST_F(LogFolderTest, ListsOneDayNewestFirst) {
  struct Case {
    const char* date;
    std::vector<std::string> ids;  // a and c tie; their order is the listing's
  };
  const Case cases[] = {
      {"2025-03-14", {"d", "e", "b", "a|c", "a|c"}},
      {"2025-03-13", {"f"}},
      {"2025_03_14", {"g"}},
      {"2025-03-12", {}},
      {"2025-3-14", {}},    // nine bytes
      {"2025-03-14-", {}},  // eleven bytes
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    auto ids = listed_ids(c.date);
    ASSERT_EQ(ids.size(), c.ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (c.ids[i] == "a|c") {
        EXPECT_TRUE(ids[i] == "a" || ids[i] == "c") << ids[i];
      } else {
        EXPECT_EQ(ids[i], c.ids[i]);
      }
    }
  }
}

// Requires a stable sort: a and c share 09:00:00.000 and must keep the order in which the folder
// listing gave them, in the last two of five places.
TEST_F(LogFolderTest, EqualTimestampsKeepListingOrder) {
  std::vector<std::string> listing;
  for (const auto& e : fs::directory_iterator(dir)) {
    auto n = e.path().filename().string();
    if (n == "2025-03-14-a.json" || n == "2025-03-14-c.json") listing.push_back(n.substr(11, 1));
  }
  auto ids = listed_ids("2025-03-14");
  ASSERT_EQ(ids.size(), 5u);
  EXPECT_EQ((std::vector<std::string>{ids[3], ids[4]}), listing);
}

TEST_F(LogFolderTest, SummaryCountsFilesAndTheirSizesOnDisk) {
  auto size_of = [&](const char* n) { return static_cast<std::uint64_t>(fs::file_size(dir / n)); };
  // Eight files: seven with the date in their name, including the two that do not parse, plus
  // old-entry.json, whose timestamp puts it on that day. d counts here and not under 20 March.
  const std::uint64_t day14 = size_of("2025-03-14-a.json") + size_of("2025-03-14-b.json") +
                              size_of("2025-03-14-c.json") + size_of("2025-03-14-d.json") +
                              size_of("2025-03-14-e.json") + size_of("2025-03-14-broken.json") +
                              size_of("2025-03-14-latin1.json") + size_of("old-entry.json");
  // Rows run in descending byte order: an underscore sorts above a dash, and 2025-3 above 2025-03
  // because 3 beats 0. The empty timestamp forms its own last row.
  const std::vector<DailySummary> expected = {
      {"2025_03_14", 1, size_of("2025_03_14-g.json")},
      {"2025-3", 1, size_of("short.json")},
      {"2025-03-14", 8, day14},
      {"2025-03-13", 1, size_of("2025-03-13-f.json")},
      {"2025-03-12", 1, size_of("2025-03-14.json")},
      {"", 1, size_of("empty-ts.json")},
  };
  auto r = summarize_days(dir);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(*r.value, expected);
  EXPECT_EQ(daily_summary_json(expected[2]).dump(), "[\"2025-03-14\",8," + std::to_string(day14) + "]");
}

TEST_F(LogFolderTest, DeletesOnlyTheDatedFilesOfTheDay) {
  struct Case {
    const char* date;
    std::uint64_t removed;
  };
  // The cases share one folder, so their order matters: the second 2025-03-14 finds nothing left.
  // Seven is one less than the summary's eight because old-entry.json has no date in its name.
  const Case cases[] = {
      {"2025-3-14", 0}, {"2025-03-12", 0}, {"2025-03-14", 7}, {"2025-03-14", 0}, {"2025_03_14", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    auto r = delete_day_entries(dir, c.date);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(*r.value, c.removed);
  }
  EXPECT_EQ(file_names(dir), (std::set<std::string>{"2025-03-13-f.json", "old-entry.json", "short.json",
                                                    "empty-ts.json", "2025-03-14.json", "settings.json", "notes.json",
                                                    "2025-03-14-x.JSON", "2025-03-14-y.json.tmp", "README"}));
  // The undated entry of that day still shows in the summary.
  auto rows = summarize_days(dir);
  ASSERT_TRUE(rows.ok());
  // Row 0 is 2025-3 from short.json, so the day sits in row 1.
  EXPECT_EQ(rows.value->at(1).date, "2025-03-14");
  EXPECT_EQ(rows.value->at(1).count, 1u);
}

// A folder with a matching name cannot be removed as a file, which forces the error. Whether
// 2025-03-13-f.json went first depends on listing order, so its fate is not checked.
TEST_F(LogFolderTest, FailedRemovalStopsTheDeletion) {
  fs::create_directory(dir / "2025-03-13-folder.json");
  write_file(dir / "2025-03-13-folder.json" / "inside", "x");
  auto r = delete_day_entries(dir, "2025-03-13");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error, "删除日志失败: Is a directory");
  EXPECT_TRUE(fs::exists(dir / "2025-03-13-folder.json"));
}

TEST(LogQueries, EmptyAndMissingFolders) {
  TempDir tmp;
  auto listing = load_day_entries(tmp.path(), "2025-03-14");
  auto summary = summarize_days(tmp.path());
  auto removed = delete_day_entries(tmp.path(), "2025-03-14");
  ASSERT_TRUE(listing.ok() && summary.ok() && removed.ok());
  EXPECT_TRUE(listing.value->empty());
  EXPECT_TRUE(summary.value->empty());
  EXPECT_EQ(*removed.value, 0u);

  const fs::path gone = tmp.path() / "gone";
  const std::string err = "读取日志目录失败: No such file or directory";
  EXPECT_EQ(load_day_entries(gone, "2025-03-14").error, err);
  // A date of the wrong length still reports the missing folder and does not give an empty result.
  EXPECT_EQ(load_day_entries(gone, "short").error, err);
  EXPECT_EQ(summarize_days(gone).error, err);
  EXPECT_EQ(delete_day_entries(gone, "2025-03-14").error, err);
}

TEST(LogQueries, DanglingLinkIsCountedAsListedAndBreaksNothing) {
  TempDir tmp;
  orvanta::testing::write_file(tmp.path() / "2025-03-14-a.json", "{}");
  fs::create_symlink(tmp.path() / "nowhere", tmp.path() / "2025-03-14-link.json");
  fs::create_symlink(tmp.path() / "nowhere", tmp.path() / "undated.json");
  auto summary = summarize_days(tmp.path());
  ASSERT_TRUE(summary.ok()) << summary.error;
  // The dated link is counted by its name, giving 2 with the real file. The undated one would need
  // its text for a date, and with no target to read it is left out.
  ASSERT_EQ(summary.value->size(), 1u);
  EXPECT_EQ((*summary.value)[0].date, "2025-03-14");
  EXPECT_EQ((*summary.value)[0].count, 2u);
}

TEST(LogQueries, UndatedTimestampCutInsideACharacter) {
  TempDir tmp;
  // "2025-03-1" then a three-byte character over bytes 10 to 12.
  write_file(tmp.path() / "odd.json", entry_text("a", "2025-03-1中 09:00"));
  write_file(tmp.path() / "odd2.json", entry_text("b", "2025-03-1中"));
  // Cutting at ten bytes would split the character, so the date backs up to the nine bytes before
  // it, and both files share one row.
  auto r = summarize_days(tmp.path());
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.value->size(), 1u);
  EXPECT_EQ(r.value->at(0).date, "2025-03-1");
  EXPECT_EQ(r.value->at(0).count, 2u);
  // Half a character in the date would be invalid UTF-8 and make dump() throw.
  EXPECT_NO_THROW((void)daily_summary_json(r.value->at(0)).dump());
}

}  // namespace
}  // namespace orvanta::audit_log
