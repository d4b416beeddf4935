/*
 * Checks the log store's settings file and its purge against real temporary folders. The settings
 * tests feed the same text to parse_log_settings and to init_log_store, then check that a saved
 * value is read back by a fresh start. The purge tests fill a folder, fix the clock and the zone
 * offset through FixedEnv, run purge_expired_logs and compare the names left with an expected set.
 * A file with a date in its name goes by that date and other entries go by their last write time,
 * so names and file times are set separately.
 */
#include <gtest/gtest.h>

#include "audit_log/audit_log.h"
#include "audit_log/log_test_support.h"

namespace orvanta::audit_log {
namespace {

using orvanta::testing::file_names;
using orvanta::testing::FixedEnv;
using orvanta::testing::read_file;
using orvanta::testing::set_mtime;
using orvanta::testing::TempDir;
using orvanta::testing::utc_seconds;
using orvanta::testing::write_file;

// The zone offset in seconds, 28800. FixedEnv takes it as its third argument, where a plain 0
// stands for UTC.
constexpr int kBeijing = 8 * 3600;

TEST(LogSettingsFile, AcceptedAndRefusedForms) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> days;
  };
  // An object needs the key exactly once at its top level: in the third case the nested 1 is
  // ignored and the outer 0 counts. An array is taken only with a single element. The number must
  // be written as an unsigned integer that fits 32 bits, so 14.0 and 1e1 are refused although
  // their values are whole.
  const Case cases[] = {
      {"{\"retention_days\":14}", 14},
      {"[14]", 14},
      {" \r\n\t{\"other\":{\"retention_days\":1},\"retention_days\":0,\"x\":-1.5}\n", 0},
      {"{\"retention_days\":4294967295}", 4294967295u},
      {"{\"retention_days\":4294967296}", std::nullopt},
      {"{\"retention_days\":14.0}", std::nullopt},
      {"{\"retention_days\":-7}", std::nullopt},
      {"{\"retention_days\":1e1}", std::nullopt},
      {"{\"retention_days\":\"7\"}", std::nullopt},
      {"{\"retention_days\":7,\"retention_days\":7}", std::nullopt},
      {"{\"retention\":7}", std::nullopt},
      {"{}", std::nullopt},
      {"14", std::nullopt},
      {"[]", std::nullopt},
      {"[14,1]", std::nullopt},
      {"{\"retention_days\":7} x", std::nullopt},
      {"\xEF\xBB\xBF{\"retention_days\":7}", std::nullopt},
      {"", std::nullopt},
  };
  // All cases share this folder. Each round overwrites settings.json, so no case sees the text of
  // the one before.
  TempDir tmp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_log_settings(c.text);
    // Both sides are optionals, which keeps a refusal apart from an accepted 0.
    EXPECT_EQ(parsed.has_value() ? std::optional(parsed->retention_days) : std::nullopt, c.days);
    // At start-up a refused file means the default, and the file is left as it was.
    write_file(tmp.path() / "settings.json", c.text);
    AppState state = init_log_store(tmp.path());
    // The default is 30 days. An accepted 0 has to arrive as 0 and must not be taken for a missing
    // value.
    EXPECT_EQ(state.retention_days.load(), c.days.value_or(30));
    EXPECT_EQ(read_file(tmp.path() / "settings.json"), c.text);
  }
  // The bad byte sits in an unrelated string, yet the whole file is refused: the 7 is not used.
  write_file(tmp.path() / "settings.json", "{\"retention_days\":7,\"note\":\"\xff\"}");  // not UTF-8
  EXPECT_EQ(init_log_store(tmp.path()).retention_days.load(), 30u);
  fs::remove(tmp.path() / "settings.json");
  EXPECT_EQ(init_log_store(tmp.path()).retention_days.load(), 30u);
}

TEST(LogSettingsFile, InitCreatesAPrivateFolder) {
  TempDir tmp;
  // Two levels are missing here, so the parent has to be created with the same rights as the log
  // folder itself.
  const fs::path dir = tmp.path() / "orvanta" / "logs";
  AppState state = init_log_store(dir);
  EXPECT_EQ(state.log_dir, dir);
  ASSERT_TRUE(fs::is_directory(dir));
  // The mask leaves the nine read, write and execute bits, which must be exactly 0700.
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(dir.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  // A folder that cannot be made is no failure of the start-up.
  write_file(tmp.path() / "file", "x");
  // A regular file stands where a parent folder is needed, so the creation fails whatever rights
  // the test runs with.
  AppState broken = init_log_store(tmp.path() / "file" / "logs");
  EXPECT_EQ(broken.retention_days.load(), 30u);
}

TEST(LogSettingsFile, SaveWritesTheCompactObject) {
  TempDir tmp;
  AppState state(tmp.path(), 30);
  // From the second round on the save has to replace an existing file, first with the smallest and
  // then with the largest value.
  for (std::uint32_t days : {7u, 0u, 4294967295u}) {
    ASSERT_TRUE(save_log_settings(state, days).ok());
    EXPECT_EQ(state.retention_days.load(), days);
    EXPECT_EQ(read_file(tmp.path() / "settings.json"), "{\"retention_days\":" + std::to_string(days) + "}");
    EXPECT_EQ(init_log_store(tmp.path()).retention_days.load(), days);
  }
  EXPECT_EQ(file_names(tmp.path()), std::set<std::string>{"settings.json"});
}

TEST(LogSettingsFile, FailedSaveKeepsTheValueInMemoryAndSaysSo) {
  TempDir tmp;
  fs::create_directory(tmp.path() / "settings.json");  // cannot be replaced by a file
  AppState state(tmp.path(), 30);
  Status s = save_log_settings(state, 7);
  ASSERT_FALSE(s.ok());
  // The prefix names the step that failed. The system's own text after it is left open.
  EXPECT_TRUE(s.error.starts_with("保存日志设置失败: 替换文件失败: ")) << s.error;
  // The new value holds for the running state even though it was not stored.
  EXPECT_EQ(state.retention_days.load(), 7u);
  EXPECT_EQ(file_names(tmp.path()), std::set<std::string>{"settings.json"});  // no temporary left
}

// One clock, offset and retention with the names that must vanish. Names in gone have to come from
// kDatedFiles, since the test erases them from that list; any other name would be ignored.
struct PurgeCase {
  const char* what;
  std::int64_t now_utc;
  int offset;
  std::uint32_t days;
  std::set<std::string> gone;  // of the dated files below
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it the
// struct would appear as raw bytes.
void PrintTo(const PurgeCase& c, std::ostream* os) { *os << c.what; }

class PurgeTest : public ::testing::TestWithParam<PurgeCase> {};

// These files are written with the current file time, so only the date in the name can make them
// expire.
const char* const kDatedFiles[] = {
    "2025-02-27-a.json", "2025-02-28-a.json", "2025-03-01-a.json", "2025-03-12-a.json",
    "2025-03-13-a.json", "2025-03-14-a.json", "2025-03-15-a.json", "2099-01-01-a.json",
    "2025_03_01-x.json",  // "_" sorts after "-": never before a cut-off date
    "0999-01-01-a.json",
};

TEST_P(PurgeTest, RemovesDatedFilesBeforeTheCutOffDate) {
  const PurgeCase& c = GetParam();
  TempDir tmp;
  for (const char* n : kDatedFiles) write_file(tmp.path() / n, "{}");
  // Files that always stay, however old.
  for (const char* n : {"settings.json", "2025-01-01-a.JSON", "2025-01-01-a.json.tmp", "README"}) {
    write_file(tmp.path() / n, "x");
    // A file time of 1970 makes these old by time too. They stay because of their names:
    // settings.json is excepted, and the others do not end in exactly ".json".
    set_mtime(tmp.path() / n, 0);
  }
  FixedEnv clock(c.now_utc, 250, c.offset);
  ASSERT_TRUE(purge_expired_logs(tmp.path(), c.days, clock.env()).ok());
  std::set<std::string> expected(std::begin(kDatedFiles), std::end(kDatedFiles));
  for (const auto& g : c.gone) expected.erase(g);
  expected.insert({"settings.json", "2025-01-01-a.JSON", "2025-01-01-a.json.tmp", "README"});
  EXPECT_EQ(file_names(tmp.path()), expected);
}

// The comparison is strict: with a cut-off date of 2025-03-13 the file of that day stays.
const std::set<std::string> kBefore13 = {"0999-01-01-a.json", "2025-02-27-a.json", "2025-02-28-a.json",
                                         "2025-03-01-a.json", "2025-03-12-a.json"};

// The days are taken off the local time and only the date of the result counts, so at a cut-off of
// 2025-03-01 00:30 the file of 2025-03-01 stays. zone_ahead and zone_utc share one instant; the
// offset alone moves the cut-off from 2025-03-13 to 2025-03-14 and removes one file more.
INSTANTIATE_TEST_SUITE_P(Cases, PurgeTest,
                         ::testing::Values(
                             // 10:00 local on 2025-03-14, one day: the cut-off date is 2025-03-13.
                             PurgeCase{"one_day", utc_seconds(2025, 3, 14, 2, 0, 0), kBeijing, 1, kBefore13},
                             // 00:30 on 2025-03-31, thirty days: cut-off 2025-03-01 00:30.
                             PurgeCase{"thirty_days",
                                       utc_seconds(2025, 3, 30, 16, 30, 0),
                                       kBeijing,
                                       30,
                                       {"0999-01-01-a.json", "2025-02-27-a.json", "2025-02-28-a.json"}},
                             // 20:00 UTC on 2025-03-14 is already 04:00 on 2025-03-15 in Beijing.
                             PurgeCase{"zone_ahead",
                                       utc_seconds(2025, 3, 14, 20, 0, 0),
                                       kBeijing,
                                       1,
                                       {"0999-01-01-a.json", "2025-02-27-a.json", "2025-02-28-a.json",
                                        "2025-03-01-a.json", "2025-03-12-a.json", "2025-03-13-a.json"}},
                             PurgeCase{"zone_utc", utc_seconds(2025, 3, 14, 20, 0, 0), 0, 1, kBefore13},
                             PurgeCase{"keep_forever", utc_seconds(2025, 3, 14, 2, 0, 0), kBeijing, 0, {}},
                             // About 11.8 million years back: nothing is that old, and nothing breaks.
                             PurgeCase{"largest", utc_seconds(2025, 3, 14, 2, 0, 0), kBeijing, 4294967295u, {}}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(Purge, UndatedFilesGoByLastWriteTime) {
  TempDir tmp;
  const std::int64_t now = utc_seconds(2025, 3, 14, 2, 0, 0);
  const std::int64_t cutoff = now - 86400;  // the clock stands at now + 0.5 s
  struct File {
    const char* name;
    std::int64_t mtime;
    long nanos;
    bool stays;
  };
  // The exact cut-off is cutoff + 0.5 s. just-before.json lies one nanosecond earlier and goes,
  // at-cutoff.json equals it and stays, so fractions of a second must not be dropped.
  const File files[] = {
      {"Settings.json", 0, 0, false},  // differs from settings.json in case
      {"settings.json", 0, 0, true},
      {"older.json", cutoff - 1, 0, false},
      {"just-before.json", cutoff, 499'999'999, false},
      {"at-cutoff.json", cutoff, 500'000'000, true},
      {"newer.json", cutoff + 1, 0, true},
      // An entry is judged by its file time, not by its timestamp.
      {"entry.json", cutoff + 10, 0, true},
  };
  for (const auto& f : files) {
    write_file(tmp.path() / f.name, std::string(f.name) == "entry.json"
                                        ? *serialize_log_entry(LogEntry{"i", "2001-01-01 00:00:00.000", "a", 0}).value
                                        : "x");
    set_mtime(tmp.path() / f.name, f.mtime, f.nanos);
  }
  FixedEnv clock(now, 500, kBeijing);
  ASSERT_TRUE(purge_expired_logs(tmp.path(), 1, clock.env()).ok());
  std::set<std::string> expected;
  for (const auto& f : files) {
    if (f.stays) expected.insert(f.name);
  }
  EXPECT_EQ(file_names(tmp.path()), expected);
}

// A dangling link named like an entry sits among expired files: the purge looks at the link
// itself, goes on past it and removes every expired file.
TEST(Purge, DanglingLinkDoesNotStopThePurge) {
  TempDir tmp;
  const std::int64_t now = utc_seconds(2025, 3, 14, 2, 0, 0);
  std::set<std::string> expected = {"fresh.json"};
  // The order of a directory listing is unspecified. With forty expired files, some are likely to
  // come after the link.
  for (int i = 0; i < 40; ++i) {
    const fs::path p = tmp.path() / ("old-" + std::to_string(i) + ".json");
    write_file(p, "x");
    set_mtime(p, now - 30 * 86400, 0);
  }
  write_file(tmp.path() / "fresh.json", "x");
  set_mtime(tmp.path() / "fresh.json", now, 0);
  fs::create_symlink(tmp.path() / "nowhere", tmp.path() / "dangling.json");
  FixedEnv clock(now, 0, kBeijing);
  ASSERT_TRUE(purge_expired_logs(tmp.path(), 1, clock.env()).ok());
  // The link's own time is now, so it stays too.
  expected.insert("dangling.json");
  EXPECT_EQ(file_names(tmp.path()), expected);
}

TEST(Purge, MissingFolderAndUnrepresentableCutOff) {
  TempDir tmp;
  FixedEnv clock(utc_seconds(2025, 3, 14), 0, 0);
  EXPECT_EQ(purge_expired_logs(tmp.path() / "gone", 1, clock.env()).error,
            "读取日志目录失败: No such file or directory");
  EXPECT_TRUE(purge_expired_logs(tmp.path() / "gone", 0, clock.env()).ok());  // nothing listed

  // A local-time conversion that cannot represent the cut-off purges nothing.
  write_file(tmp.path() / "2000-01-01-a.json", "{}");
  // Only local_time is replaced in this copy. The clock still says 2025-03-14, so the file from
  // 2000 would be long expired if the cut-off could be formed.
  LogEnv env = clock.env();
  env.local_time = [](std::time_t) { return std::optional<std::tm>{}; };
  EXPECT_TRUE(purge_expired_logs(tmp.path(), 1, env).ok());
  EXPECT_TRUE(fs::exists(tmp.path() / "2000-01-01-a.json"));
  // The real conversion with the largest retention.
  EXPECT_TRUE(purge_expired_logs(tmp.path(), 4294967295u).ok());
  EXPECT_TRUE(fs::exists(tmp.path() / "2000-01-01-a.json"));
}

}  // namespace
}  // namespace orvanta::audit_log
