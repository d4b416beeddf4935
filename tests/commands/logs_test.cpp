/*
 * Tests the activity log commands from JSON arguments to JSON answer, together with the files they
 * leave behind. Each fixture test has a temporary log folder, a fixed clock and an application
 * state, all used by commands registered in its own registry. Entries are either written directly
 * as files or created by the write command, then queried, summarised, deleted or purged. The
 * answers are compared as exact text, so key order and number format count too.
 */
#include "commands/logs.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "audit_log/log_test_support.h"
#include "support/recording.h"
#include "util/log.h"

namespace orvanta {
namespace {

using audit_log::AppState;
using audit_log::LogEntry;
using orvanta::testing::FixedEnv;
using orvanta::testing::read_file;
using orvanta::testing::StdoutCapture;
using orvanta::testing::TempDir;
using orvanta::testing::utc_seconds;
using orvanta::testing::write_file;

// An answer as the front end receives it: resolved or rejected, and the JSON text.
struct Answer {
  bool ok;
  std::string json;
  bool operator==(const Answer&) const = default;
};
// Lets a failed comparison print the answer readably.
std::ostream& operator<<(std::ostream& os, const Answer& a) { return os << (a.ok ? "ok " : "error ") << a.json; }

// Gives the text as a JSON string with quotes and escapes, the form in which errors and paths
// appear in answers.
std::string quoted(const std::string& text) { return ojson(text).dump(); }

class LogCommandsTest : public ::testing::Test {
 protected:
  TempDir tmp;
  // Members are initialised in the order they are declared, so tmp has to stand before dir.
  fs::path dir = tmp.path() / "logs";
  // The last value is the offset from UTC in seconds: 8 * 3600 = 28800 turns 02:00 into 10:00.
  // Entry dates and the purge cut-off follow from this clock.
  FixedEnv clock{utc_seconds(2025, 3, 14, 2, 0, 0), 123, 8 * 3600};  // 10:00:00.123 local
  // Declared before registry and therefore destroyed after it; the registered commands work on
  // this object.
  std::unique_ptr<AppState> state;
  Registry registry;

  void SetUp() override {
    fs::create_directory(dir);
    state = std::make_unique<AppState>(dir, 30, clock.env());
    register_log_commands(registry, *state);
  }

  Answer call(const std::string& command, const std::string& args_json) {
    auto sink = std::make_shared<orvanta::testing::RecordingReply>();
    Request request{command, json::parse(args_json), false, Reply(sink)};
    EXPECT_TRUE(registry.invoke_handler(request)) << command;
    EXPECT_EQ(sink->count(), 1u) << command;  // synchronous: answered before the return
    // Without this, a command that gave no answer would go on to wait for one.
    if (sink->count() != 1) return {false, ""};
    auto a = sink->wait();
    return {a.ok, a.text};
  }

  // Returns the text without the newline that ends the file, so a test can compare it with a query
  // answer directly.
  std::string put_entry(const std::string& name, const LogEntry& e) {
    std::string text = *audit_log::serialize_log_entry(e).value;
    write_file(dir / name, text + "\n");
    return text;
  }
};

TEST_F(LogCommandsTest, AnswersExactly) {
  const std::string e13 = put_entry("2025-03-13-x.json", {"x", "2025-03-13 08:00:00.000", "整理 \"相册\"", 5});
  const std::string e10 = put_entry("2025-03-10-y.json", {"y", "2025-03-10 08:00:00.000", "y", 0});
  // The summary counts file bytes, so the final newline adds one to each serialised length.
  const auto n13 = std::to_string(e13.size() + 1), n10 = std::to_string(e10.size() + 1);
  const std::string settings30 = "{\"log_retention_days\":30,\"log_dir\":" + quoted(dir.string()) + "}";
  // Each element is date, number of entries and total bytes, with the newest date first.
  const std::string summary = "[[\"2025-03-13\",1," + n13 + "],[\"2025-03-10\",1," + n10 + "]]";

  struct Step {
    const char* command;
    const char* args;
    Answer expected;
  };
  // The steps share one folder and must run in this order: the repeated settings and summary
  // queries show that the refused calls changed nothing, and later steps see what earlier ones
  // deleted. A date that is not in the stored form, such as "2025-3-13", gives an empty list, not
  // an error.
  const Step steps[] = {
      {"get_app_settings", "{}", {true, settings30}},
      {"query_daily_summary", "{}", {true, summary}},
      {"query_logs_by_date", R"({"date":"2025-03-13","extra":1})", {true, "[" + e13 + "]"}},
      {"query_logs_by_date", R"({"date":"2025-3-13"})", {true, "[]"}},
      // Undecodable arguments: the body does not run.
      {"write_event",
       R"({"action":"a"})",
       {false, quoted("invalid args `size` for command `write_event`: "
                      "command write_event missing required key size")}},
      {"write_event",
       R"({"action":"a","size":-1})",
       {false, quoted("invalid args `size` for command `write_event`: invalid value: integer `-1`, expected u64")}},
      {"write_event",
       R"({"action":"a","size":1.5})",
       {false, quoted("invalid args `size` for command `write_event`: "
                      "invalid type: floating point `1.5`, expected u64")}},
      {"write_event",
       R"({"size":1})",
       {false, quoted("invalid args `action` for command `write_event`: "
                      "command write_event missing required key action")}},
      {"query_logs_by_date",
       "{}",
       {false, quoted("invalid args `date` for command `query_logs_by_date`: "
                      "command query_logs_by_date missing required key date")}},
      {"delete_logs_by_date",
       R"({"date":null})",
       {false, quoted("invalid args `date` for command `delete_logs_by_date`: "
                      "invalid type: null, expected a string")}},
      {"set_log_retention",
       R"({"days":4294967296})",
       {false, quoted("invalid args `days` for command `set_log_retention`: "
                      "invalid value: integer `4294967296`, expected u32")}},
      {"set_log_retention",
       R"({"days":"7"})",
       {false, quoted("invalid args `days` for command `set_log_retention`: "
                      "invalid type: string \"7\", expected u32")}},
      {"get_app_settings", "{}", {true, settings30}},
      {"query_daily_summary", "{}", {true, summary}},  // nothing was written
      {"delete_logs_by_date", R"({"date":"2025-03-10"})", {true, "1"}},
      {"delete_logs_by_date", R"({"date":"2025-03-10"})", {true, "0"}},
      {"query_logs_by_date", R"({"date":"2025-03-10"})", {true, "[]"}},
      {"set_log_retention", R"({"days":1})", {true, "null"}},
      {"get_app_settings", "{}", {true, "{\"log_retention_days\":1,\"log_dir\":" + quoted(dir.string()) + "}"}},
      {"query_daily_summary", "{}", {true, "[[\"2025-03-13\",1," + n13 + "]]"}},  // cut-off date stays
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string(s.command) + " " + s.args);
    EXPECT_EQ(call(s.command, s.args), s.expected);
  }
  // The file uses the key retention_days, while the answer to the front end calls the same value
  // log_retention_days.
  EXPECT_EQ(read_file(dir / "settings.json"), "{\"retention_days\":1}");
  EXPECT_EQ(state->retention_days.load(), 1u);
}

TEST_F(LogCommandsTest, WriteEventAnswersTheStoredEntry) {
  // The command also prints a line to standard output, so the capture has to be in place before
  // the call.
  StdoutCapture out(tmp.path() / "stdout.txt");
  Answer a = call("write_event", R"({"action":"清理 12 个重复文件\n\"完成\"","size":2048})");
  const std::string printed = out.text();
  ASSERT_TRUE(a.ok) << a.json;
  auto names = orvanta::testing::file_names(dir);
  ASSERT_EQ(names.size(), 1u);
  const std::string name = *names.begin();
  // 10 characters of date, a dash, 36 of id and 5 of ".json" make 52; the id therefore starts at
  // position 11.
  ASSERT_EQ(name.size(), 52u);
  const std::string id = name.substr(11, 36);
  // The id differs from run to run, so the expected text is built from the file name and also
  // proves that both carry the same id.
  const std::string expected = "{\"id\":\"" + id +
                               "\",\"timestamp\":\"2025-03-14 10:00:00.123\","
                               "\"action\":\"清理 12 个重复文件\\n\\\"完成\\\"\",\"size\":2048}";
  EXPECT_EQ(name, "2025-03-14-" + id + ".json");
  EXPECT_EQ(a.json, expected);
  EXPECT_EQ(read_file(dir / name), expected + "\n");
  // The console line shows the action raw, with a real line break and plain quotes, where the JSON
  // has them escaped.
  EXPECT_EQ(printed, "清理 12 个重复文件\n\"完成\" (2048 字节)\n");
  EXPECT_EQ(call("query_logs_by_date", R"({"date":"2025-03-14"})"), (Answer{true, "[" + expected + "]"}));
}

TEST_F(LogCommandsTest, UnsavedRetentionIsInForceButReported) {
  // A file cannot be renamed over a directory, so the final step of saving fails while the rest of
  // the folder stays writable.
  fs::create_directory(dir / "settings.json");  // settings.json cannot be replaced
  // With the clock on 2025-03-14 and 7 days kept, the cut-off is 2025-03-07: this entry falls
  // before it, the next one after it.
  put_entry("2025-03-01-old.json", {"o", "2025-03-01 08:00:00.000", "o", 0});
  put_entry("2025-03-13-new.json", {"n", "2025-03-13 08:00:00.000", "n", 0});
  Answer a = call("set_log_retention", R"({"days":7})");
  EXPECT_FALSE(a.ok);
  // Only the beginning is compared, including the opening JSON quote; the system's reason follows
  // it.
  EXPECT_TRUE(a.json.starts_with("\"保存日志设置失败: 替换文件失败: ")) << a.json;
  EXPECT_EQ(call("get_app_settings", "{}"),
            (Answer{true, "{\"log_retention_days\":7,\"log_dir\":" + quoted(dir.string()) + "}"}));
  // The purge ran with the new value.
  EXPECT_FALSE(fs::exists(dir / "2025-03-01-old.json"));
  EXPECT_TRUE(fs::exists(dir / "2025-03-13-new.json"));
}

TEST_F(LogCommandsTest, MissingFolderAnswersTheOperationsErrors) {
  // Removed after registration, so the commands meet a folder that existed when the state was
  // created.
  fs::remove_all(dir);
  const std::string listing = quoted("读取日志目录失败: No such file or directory");
  EXPECT_EQ(call("query_daily_summary", "{}"), (Answer{false, listing}));
  EXPECT_EQ(call("query_logs_by_date", R"({"date":"2025-03-14"})"), (Answer{false, listing}));
  EXPECT_EQ(call("delete_logs_by_date", R"({"date":"2025-03-14"})"), (Answer{false, listing}));
  StdoutCapture out(tmp.path() / "stdout.txt");
  EXPECT_EQ(call("write_event", R"({"action":"a","size":0})"),
            (Answer{false, quoted("写入日志失败: 写入临时文件失败: No such file or directory")}));
  // The console line must not appear for an entry that was not stored.
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(call("set_log_retention", R"({"days":0})"),
            (Answer{false, quoted("保存日志设置失败: 写入临时文件失败: No such file or directory")}));
}

TEST_F(LogCommandsTest, LogRecords) {
  // Info for everything, debug for the command module, so that records from both modules expected
  // below get through.
  log::init("info,orvanta::commands::logs=debug", "never");
  // The byte 0xff cannot occur in UTF-8, so the query has to skip this file and log that it did.
  write_file(dir / "2025-03-14-bad.json", "\xff");
  fs::create_directory(dir / "settings.json");
  const fs::path records = tmp.path() / "records.txt";
  const int fd = ::open(records.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // Returns the descriptor in use before, which is put back before fd is closed so that no later
  // record goes to a closed descriptor.
  const int previous = log::set_output_fd(fd);
  // The query gives two records (the request and the skipped file), the deletion one, and the
  // retention change two (the request and the failed save).
  call("query_logs_by_date", R"({"date":"2025-03-14"})");
  call("delete_logs_by_date", R"({"date":"2025-03-14"})");
  call("set_log_retention", R"({"days":7})");
  call("get_app_settings", "{}");
  log::set_output_fd(previous);
  ::close(fd);
  const std::string text = read_file(records);
  const std::string expected[] = {
      "orvanta::commands::logs] 查询日志: 2025-03-14\n",
      "orvanta::audit_log] 跳过无法读取的日志文件: " + (dir / "2025-03-14-bad.json").string() + "\n",
      "orvanta::commands::logs] 删除日期日志: 2025-03-14\n",
      "orvanta::commands::logs] 设置日志保留天数: 7\n",
      "orvanta::audit_log] 保存日志设置失败: 替换文件失败: ",
  };
  for (const auto& line : expected) EXPECT_NE(text.find(line), std::string::npos) << line << "\nin\n" << text;
  // get_app_settings writes no record; only the five above are there.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5) << text;
  // Logging settings are process-wide; switching them off keeps later tests quiet.
  log::init("off", "never");
}

TEST(LogCommands, LogDirWithoutTextFormIsShownLossily) {
  TempDir tmp;
  // A Linux file name may hold any byte but a slash or zero, so this folder is valid although its
  // name is not UTF-8.
  const fs::path dir = tmp.path() / "日志\xff";
  fs::create_directory(dir);
  AppState state(dir, 14);
  Registry registry;
  register_log_commands(registry, state);
  auto a = orvanta::testing::call(registry, "get_app_settings");
  EXPECT_TRUE(a.ok);
  // The stray byte is shown as U+FFFD, because a JSON text has to be valid Unicode.
  EXPECT_EQ(a.text, "{\"log_retention_days\":14,\"log_dir\":" + quoted(tmp.path().string() + "/日志\uFFFD") + "}");
}

TEST_F(LogCommandsTest, RegistersTheSixSynchronousCommands) {
  for (const char* name : {"write_event", "query_logs_by_date", "query_daily_summary", "delete_logs_by_date",
                           "get_app_settings", "set_log_retention"}) {
    EXPECT_TRUE(registry.contains(name)) << name;
    EXPECT_FALSE(registry.is_async(name)) << name;
  }
  // A name close to a real one must not match: invoke_handler returns false for a command it does
  // not know.
  Request request{"query_daily_summaries", json::object(), false,
                  Reply(std::make_shared<orvanta::testing::RecordingReply>())};
  EXPECT_FALSE(registry.invoke_handler(request));
}

}  // namespace
}  // namespace orvanta
