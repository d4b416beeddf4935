/*
 * Pins the activity-log file format and the path by which an entry is made, stored and printed.
 * Plain tests cover file names, parsing and serializing; most fixture tests call write_log_entry
 * with a FixedEnv clock, so timestamp and zone are known, and then inspect the folder. Standard
 * output is captured in a file outside the logs folder, so the capture does not appear among the
 * entries. The last tests deal with SIGPIPE, whose disposition belongs to the whole process, so
 * they use child processes or reset it afterwards.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>

#include "audit_log/audit_log.h"
#include "audit_log/log_test_support.h"

namespace orvanta::audit_log {
namespace {

using orvanta::testing::FixedEnv;
using orvanta::testing::StdoutCapture;
using orvanta::testing::TempDir;
using orvanta::testing::utc_seconds;

constexpr int kBeijing = 8 * 3600;

// The extension must be exactly .json, case included. A date needs ten bytes with digits in their
// places and a dash after them, but underscores inside it are accepted, so 2025_03_14 is returned
// as it stands. A dated name with another extension, such as .json.tmp, gives no date.
TEST(LogFileNames, JsonFilesAndDates) {
  struct Case {
    const char* name;
    bool json;
    std::optional<std::string> date;
  };
  const Case cases[] = {
      {"2025-03-14-0f8fad5b-d9cb-469f-a165-70867728950e.json", true, "2025-03-14"},
      {"2025-03-14-.json", true, "2025-03-14"},
      {"2025_03_14-x.json", true, "2025_03_14"},
      {"2025-03-14.json", true, std::nullopt},  // the 11th byte is a dot
      {"2025-03-14-x.JSON", false, std::nullopt},
      {"settings.json", true, std::nullopt},
      {"20a5-03-14-x.json", true, std::nullopt},
      {"2025-03-1a-x.json", true, std::nullopt},
      {"2025-03-14-x.json.tmp", false, std::nullopt},
      {"2025-03-14-\xff.json", true, std::nullopt},  // not UTF-8: no date
      {".json", false, std::nullopt},
      {"json", false, std::nullopt},
      {"..json", true, std::nullopt},
      {"a.tar.json", true, std::nullopt},
      {"a.", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // std::filesystem counts a leading dot as part of the stem, so .json has no extension, while
    // ..json has the extension .json.
    const fs::path p = fs::path("/logs") / c.name;
    EXPECT_EQ(is_json_file(p), c.json);
    EXPECT_EQ(log_date_prefix(p), c.date);
  }
}

TEST(ParseLogEntry, AcceptedForms) {
  const LogEntry e{"i", "2025-03-14 09:26:53.589", "整理文件 \"a\"\n", 18446744073709551615ull};
  const char* texts[] = {
      R"({"id":"i","timestamp":"2025-03-14 09:26:53.589","action":"整理文件 \"a\"\n","size":18446744073709551615})",
      " \t\r\n{\"size\":18446744073709551615,\"action\":\"整理文件 \\\"a\\\"\\n\",\"timestamp\":"
      "\"2025-03-14 09:26:53.589\",\"extra\":[1,{\"id\":2}],\"id\":\"i\"} \n",
      R"(["i","2025-03-14 09:26:53.589","整理文件 \"a\"\n",18446744073709551615])",
      R"({"id":"i","timestamp":"2025-03-14 09:26:53.589","action":"\u6574\u7406\u6587\u4ef6 \"a\"\n","size":18446744073709551615,"x":null,"x":true})",
  };
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    auto parsed = parse_log_entry(t);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, e);
  }
}

// The size must be written as a plain unsigned integer, so -0 and 1e2 fail although their values
// would fit; 18446744073709551616 is one above the largest 64-bit value.
TEST(ParseLogEntry, RejectedForms) {
  const char* texts[] = {
      R"({"id":"i","timestamp":"t","action":"a"})",                                  // no size
      R"({"id":"i","timestamp":"t","action":"a","size":1.5})",                       // fraction
      R"({"id":"i","timestamp":"t","action":"a","size":-1})",                        // negative
      R"({"id":"i","timestamp":"t","action":"a","size":-0})",                        // negative zero
      R"({"id":"i","timestamp":"t","action":"a","size":1e2})",                       // exponent
      R"({"id":"i","timestamp":"t","action":"a","size":18446744073709551616})",      // above u64
      R"({"id":"i","timestamp":"t","action":"a","size":"1"})",                       // text
      R"({"id":"i","id":"j","timestamp":"t","action":"a","size":1})",                // second id
      R"({"id":"i","timestamp":"t","action":"a","size":1}x)",                        // trailing text
      R"({"id":"i","timestamp":"t","action":"a","size":1}{})",                       // a second value
      "\xEF\xBB\xBF{\"id\":\"i\",\"timestamp\":\"t\",\"action\":\"a\",\"size\":1}",  // BOM
      R"({"id":1,"timestamp":"t","action":"a","size":1})",                           // id not text
      R"({"id":"i","timestamp":"t","action":["a"],"size":1})",                       // action not text
      R"(["i","t","a"])",                                                            // three elements
      R"(["i","t","a",1,2])",                                                        // five elements
      R"(["i","t","a",[1]])",
      R"("i")",
      "",
      " ",
      "{\"id\":\"i\",\"timestamp\":\"t\",\"action\":\"a\",\"size\":1}\f",      // form feed is no blank
      "{\"id\":\"i\",\"timestamp\":\"t\",\"action\":\"\\ud800\",\"size\":1}",  // lone surrogate
      "// c\n{\"id\":\"i\",\"timestamp\":\"t\",\"action\":\"a\",\"size\":1}",
  };
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    EXPECT_FALSE(parse_log_entry(t).has_value());
  }
}

TEST(SerializeLogEntry, CompactEscapedUtf8) {
  const LogEntry e{"id-1", "2025-03-14 09:26:53.589", "说 \"你好\" \\ 路径\n第二行\t\x01\x7f", 7};
  auto text = serialize_log_entry(e);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text.value,
            "{\"id\":\"id-1\",\"timestamp\":\"2025-03-14 09:26:53.589\","
            "\"action\":\"说 \\\"你好\\\" \\\\ 路径\\n第二行\\t\\u0001\x7f\",\"size\":7}");
  EXPECT_EQ(parse_log_entry(*text.value), e);

  auto bad = serialize_log_entry(LogEntry{"i", "t", "\xff", 0});
  EXPECT_FALSE(bad.ok());
}

class WriteLogEntryTest : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path dir = tmp.path() / "logs";
  void SetUp() override { fs::create_directory(dir); }
};

// With size 0 the printed text leaves out the byte count; other sizes are added in brackets. The
// action is printed raw, so the line break in the third one really splits the output.
TEST_F(WriteLogEntryTest, StoresOneFileAndPrintsOneLine) {
  struct Case {
    std::string action;
    std::uint64_t size;
    const char* printed;
  };
  const Case cases[] = {
      {"整理文件: 12 个", 0, "整理文件: 12 个\n"},
      {"批量重命名", 2048, "批量重命名 (2048 字节)\n"},
      {"多行\n文本", 18446744073709551615ull, "多行\n文本 (18446744073709551615 字节)\n"},
  };
  FixedEnv clock(utc_seconds(2025, 3, 14, 1, 26, 53), 589, kBeijing);  // 09:26:53.589 local
  AppState state(dir, 30, clock.env());
  // A version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a or b.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    // Each case starts with an empty folder, so the single name expected below can only be the
    // file just written.
    fs::remove_all(dir);
    fs::create_directory(dir);
    StdoutCapture out(tmp.path() / "stdout.txt");
    auto stored = write_log_entry(state, c.action, c.size);
    const std::string printed = out.text();
    ASSERT_TRUE(stored.ok()) << stored.error;
    const LogEntry& e = *stored.value;
    EXPECT_TRUE(std::regex_match(e.id, uuid)) << e.id;
    EXPECT_EQ(e.timestamp, "2025-03-14 09:26:53.589");
    EXPECT_EQ(e.action, c.action);
    EXPECT_EQ(e.size, c.size);
    EXPECT_EQ(printed, c.printed);

    const std::string name = "2025-03-14-" + e.id + ".json";
    // 10 date bytes, a dash, 36 UUID bytes and 5 for .json make 52.
    EXPECT_EQ(name.size(), 52u);
    ASSERT_EQ(orvanta::testing::file_names(dir), std::set<std::string>{name});
    const std::string content = orvanta::testing::read_file(dir / name);
    EXPECT_EQ(content, *serialize_log_entry(e).value + "\n");
    // Spelled out by hand as well, so a change in member order or spacing shows even though the
    // serializer would change along with the file.
    EXPECT_EQ(content, "{\"id\":\"" + e.id + "\",\"timestamp\":\"2025-03-14 09:26:53.589\",\"action\":" +
                           ojson(c.action).dump() + ",\"size\":" + std::to_string(c.size) + "}\n");
    EXPECT_EQ(parse_log_entry(content), e);
  }
}

// The offset is applied before the date is taken: 16:00 UTC plus eight hours is 00:00 on the 15th,
// and 02:00 UTC on 1 January minus five hours is 21:00 on 31 December. The file name must follow
// that local date.
TEST_F(WriteLogEntryTest, DateAndTimeAreLocal) {
  struct Case {
    std::int64_t utc;
    std::int64_t millis;
    int offset;
    const char* timestamp;
  };
  const Case cases[] = {
      {utc_seconds(2025, 3, 14, 16, 0, 0), 1, kBeijing, "2025-03-15 00:00:00.001"},  // just after midnight
      {utc_seconds(2025, 3, 14, 15, 59, 59), 999, kBeijing, "2025-03-14 23:59:59.999"},
      {utc_seconds(2025, 3, 14, 16, 0, 0), 1, 0, "2025-03-14 16:00:00.001"},
      {utc_seconds(2025, 1, 1, 2, 0, 0), 0, -5 * 3600, "2024-12-31 21:00:00.000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timestamp);
    FixedEnv clock(c.utc, c.millis, c.offset);
    AppState state(dir, 30, clock.env());
    StdoutCapture out(tmp.path() / "stdout.txt");
    auto stored = write_log_entry(state, "a", 0);
    ASSERT_TRUE(stored.ok()) << stored.error;
    EXPECT_EQ(stored.value->timestamp, c.timestamp);
    const std::string name = stored.value->timestamp.substr(0, 10) + "-" + stored.value->id + ".json";
    EXPECT_TRUE(fs::exists(dir / name));
  }
}

// With the clock standing still, only the random id keeps the two file names apart.
TEST_F(WriteLogEntryTest, SameMillisecondGivesTwoFiles) {
  FixedEnv clock(utc_seconds(2025, 3, 14, 1, 0, 0), 5, kBeijing);
  AppState state(dir, 30, clock.env());
  StdoutCapture out(tmp.path() / "stdout.txt");
  auto a = write_log_entry(state, "a", 1);
  auto b = write_log_entry(state, "a", 1);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a.value->timestamp, b.value->timestamp);
  EXPECT_NE(a.value->id, b.value->id);
  EXPECT_EQ(orvanta::testing::file_names(dir).size(), 2u);
  EXPECT_EQ(out.text(), "a (1 字节)\na (1 字节)\n");
}

TEST_F(WriteLogEntryTest, FailuresStoreAndPrintNothing) {
  FixedEnv clock(utc_seconds(2025, 3, 14, 1, 0, 0), 0, kBeijing);
  {
    // A missing logs folder is an error; writing must not create it.
    AppState missing(dir / "gone", 30, clock.env());
    StdoutCapture out(tmp.path() / "stdout.txt");
    auto r = write_log_entry(missing, "a", 0);
    EXPECT_EQ(out.text(), "");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error, "写入日志失败: 写入临时文件失败: No such file or directory");
    EXPECT_FALSE(fs::exists(dir / "gone"));
  }
  {
    AppState state(dir, 30, clock.env());
    // The closures in FixedEnv share one State, so the switch takes effect although state was
    // built earlier.
    clock.fail_random(true);
    StdoutCapture out(tmp.path() / "stdout.txt");
    auto r = write_log_entry(state, "a", 0);
    EXPECT_EQ(out.text(), "");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error, "写入日志失败: 无法取得随机数: Function not implemented");
    EXPECT_TRUE(fs::is_empty(dir));
  }
  {
    AppState state(dir, 30, clock.env());
    // Random bytes work again here, so the failure can only come from the invalid UTF-8 in the
    // action.
    clock.fail_random(false);
    StdoutCapture out(tmp.path() / "stdout.txt");
    auto r = write_log_entry(state, "\xff", 0);
    EXPECT_EQ(out.text(), "");
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error.starts_with("序列化日志失败: ")) << r.error;
    EXPECT_TRUE(fs::is_empty(dir));
  }
}

// Standard output is a pipe whose reader has gone away (the launching terminal closed).
void write_with_closed_stdout(const fs::path& dir, bool ignore) {
  ::signal(SIGPIPE, SIG_DFL);
  if (ignore) ignore_write_signals();
  int fds[2];
  // Exit codes tell the outcomes apart: 3 no pipe, 2 the write reported failure, 1 the file is
  // absent, 0 it was stored. _Exit skips the flushing of stdio buffers and static destructors, so
  // leaving writes nothing more to the broken pipe.
  if (::pipe(fds) != 0) std::_Exit(3);
  ::close(fds[0]);
  ::dup2(fds[1], STDOUT_FILENO);
  AppState state(dir, 30);
  auto r = write_log_entry(state, "删除重复文件", 10);
  if (!r.ok()) std::_Exit(2);
  const fs::path file = dir / (r.value->timestamp.substr(0, 10) + "-" + r.value->id + ".json");
  std::_Exit(fs::exists(file) ? 0 : 1);
}

TEST_F(WriteLogEntryTest, ClosedStandardOutputDoesNotEndTheProcess) {
  // EXPECT_EXIT runs the call in a child process, so the replaced descriptor and signal
  // disposition do not reach the test program.
  EXPECT_EXIT(write_with_closed_stdout(dir, true), ::testing::ExitedWithCode(0), "");
  // Without it, the default disposition of SIGPIPE would end the process at the print.
  EXPECT_EXIT(write_with_closed_stdout(dir, false), ::testing::KilledBySignal(SIGPIPE), "");
}

TEST(InitLogStore, StartupIgnoresSigpipe) {
  ::signal(SIGPIPE, SIG_DFL);
  TempDir tmp;
  // Declared after tmp so that it is destroyed first: the variable gets its old value back before
  // tmp is gone.
  orvanta::testing::EnvGuard xdg("XDG_DATA_HOME", tmp.path().c_str());
  AppState state = init_log_store();
  EXPECT_EQ(state.log_dir, tmp.path() / "orvanta" / "logs");
  EXPECT_TRUE(fs::is_directory(state.log_dir));
  EXPECT_EQ(state.retention_days.load(), 30u);
  struct sigaction sa {};
  ::sigaction(SIGPIPE, nullptr, &sa);
  EXPECT_EQ(sa.sa_handler, SIG_IGN);
  ::signal(SIGPIPE, SIG_DFL);
}

}  // namespace
}  // namespace orvanta::audit_log
