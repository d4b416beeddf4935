// The three moving commands through the registry: argument decoding and checks, answers byte
// for byte, their own events and log lines.
#include <gtest/gtest.h>

#include "commands/files.h"
#include "commands/organize.h"
#include "commands/rename.h"
#include "support/file_moves.h"
#include "support/recording.h"
#include "util/log.h"

namespace orvanta {
namespace {

using testing::call;
using testing::contents;
using testing::error_text;
using testing::ScopedEvents;
using testing::TempDir;

namespace fs = std::filesystem;

// Creates the parent folders first, so tests can write to nested paths directly. The inner call
// must stay qualified, or it would find this function again and recurse without end.
void write_bytes(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  testing::write_bytes(p, bytes);
}

// All three command groups share one registry, so a single table of cases can mix commands by
// name.
class MovingCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    register_organize_commands(registry);
    register_rename_commands(registry);
    register_move_commands(registry);
  }
  // Gives a path under the temporary folder without requiring it to exist, so it also serves for
  // targets and missing files.
  std::string at(const char* rel) const { return (t / rel).string(); }
  // dump adds the quotes and escapes the content, so a path can be spliced into argument text
  // written by hand.
  static std::string quote(const std::string& s) { return json(s).dump(); }

  // Pins the time zone, because expected answers contain times as text. Being the first member, it
  // is set up before the others and destroyed after them.
  testing::ZoneGuard utc{"UTC"};
  Registry registry;
  TempDir t;
};

TEST_F(MovingCommands, OrganizeRuleDecoding) {
  // The source exists but is empty, so an accepted rule has nothing to move and the answer is [].
  fs::create_directories(at("src"));
  // Ends right after the rule key. Each case supplies the value, and the loop adds the brace that
  // closes the outer object.
  const std::string head =
      R"({"sourceDirs":[)" + quote(at("src")) + R"(],"targetDir":)" + quote(at("out")) + R"(,"rule":)";
  const std::string prefix = "invalid args `rule` for command `organize_files_async`: ";
  // A rule may be an object, whose unknown keys are ignored, or an array read by position as tags
  // and then time_source. The array needs exactly two elements: one is too short and three are too
  // many, each with its own wording.
  struct Case {
    std::string rule;
    std::string error;  // empty: accepted
  } cases[] = {
      {R"({"tags":["type"],"time_source":"taken"})", ""},
      {R"({"tags":[],"time_source":"modified","extra":1})", ""},
      {R"([["year","month"],"taken"])", ""},
      {R"({"tags":["type"]})", "missing field `time_source`"},
      {R"({"time_source":"taken"})", "missing field `tags`"},
      {R"({"tags":"type","time_source":"taken"})", "invalid type: string \"type\", expected a sequence"},
      {R"({"tags":[1],"time_source":"taken"})", "invalid type: integer `1`, expected a string"},
      {R"({"tags":[],"time_source":null})", "invalid type: null, expected a string"},
      {R"([["type"]])", "invalid length 1, expected struct OrganizeRule with 2 elements"},
      {R"([])", "invalid length 0, expected struct OrganizeRule with 2 elements"},
      {R"([["type"],"taken","x"])", "invalid length 3, expected fewer elements in array"},
      {R"("type")", "invalid type: string \"type\", expected struct OrganizeRule"},
      {R"(null)", "invalid type: null, expected struct OrganizeRule"},
  };
  for (const auto& c : cases) {
    // The cases share their assertions, so the trace is what tells which rule failed.
    SCOPED_TRACE(c.rule);
    auto a = call(registry, "organize_files_async", head + c.rule + "}");
    if (c.error.empty()) {
      EXPECT_TRUE(a.ok) << a.text;
      EXPECT_EQ(a.text, "[]");
    } else {
      EXPECT_EQ(error_text(a), prefix + c.error);
    }
  }
  // The rule is valid here, so the error can only concern the absent sourceDirs key.
  auto a = call(registry, "organize_files_async", R"({"targetDir":"/t","rule":[[],"taken"]})");
  EXPECT_EQ(error_text(a),
            "invalid args `sourceDirs` for command `organize_files_async`: command "
            "organize_files_async missing required key sourceDirs");
}

TEST_F(MovingCommands, RenameRuleDecoding) {
  write_bytes(at("src/a.txt"), "a");
  // No paths are given, so an accepted rule is decoded but never applied to a file.
  const std::string head = R"({"paths":[],"targetDir":)" + quote(at("out")) + R"(,"rule":)";
  const std::string prefix = "invalid args `rule` for command `batch_rename_async`: ";
  // start_index is tried on both sides of its range: 4294967295 is accepted, while 4294967296 and
  // -1 are refused as bad values, not as bad types. Template parts follow the same object-or-array
  // rule as the record around them, and their errors still name the outer argument, rule.
  struct Case {
    std::string rule;
    std::string error;
  } cases[] = {
      {R"({"template_parts":[{"part_type":"tag","value":"date","x":0}],"time_source":"taken","start_index":1,"y":2})",
       ""},
      {R"([[["separator","_"]],"taken",4294967295])", ""},
      {R"({"template_parts":[],"time_source":"taken"})", "missing field `start_index`"},
      {R"({"template_parts":[],"time_source":"taken","start_index":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"template_parts":[],"time_source":"taken","start_index":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"template_parts":[{"part_type":"tag"}],"time_source":"taken","start_index":1})", "missing field `value`"},
      {R"({"template_parts":["date"],"time_source":"taken","start_index":1})",
       "invalid type: string \"date\", expected struct TemplatePart"},
      {R"({"template_parts":[["tag"]],"time_source":"taken","start_index":1})",
       "invalid length 1, expected struct TemplatePart with 2 elements"},
      {R"([[],"taken"])", "invalid length 2, expected struct RenameRule with 3 elements"},
      {R"(7)", "invalid type: integer `7`, expected struct RenameRule"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    auto a = call(registry, "batch_rename_async", head + c.rule + "}");
    if (c.error.empty()) {
      EXPECT_TRUE(a.ok) << a.text;
    } else {
      EXPECT_EQ(error_text(a), prefix + c.error);
    }
  }
}

TEST_F(MovingCommands, PathChecksComeBeforeAnythingMoves) {
  write_bytes(at("src/a.txt"), "a");
  // A link to a directory has to be refused like the directory itself, and the error must show the
  // link's path, not where it leads.
  fs::create_directory_symlink(at("src"), at("link"));
  const std::string rule = R"({"template_parts":[],"time_source":"taken","start_index":1})";
  // Where a list holds a bad entry, a good one comes first. A command that checked each path only
  // when its turn came would already have acted on the good one. The remaining cases have an empty
  // list, so the relative target alone must cause the refusal.
  struct Case {
    std::string command, args, error;
  } cases[] = {
      {"organize_files_async", R"({"sourceDirs":[],"targetDir":"out","rule":[[],"taken"]})",
       "非法目录（必须是绝对路径）: out"},
      {"organize_files_async",
       R"({"sourceDirs":[)" + quote(at("src")) + R"(,"rel"],"targetDir":"/x","rule":[[],"taken"]})",
       "非法目录（必须是绝对路径）: rel"},
      {"batch_rename_async", R"({"paths":[],"targetDir":"out","rule":)" + rule + "}",
       "非法目录（必须是绝对路径）: out"},
      {"batch_rename_async",
       R"({"paths":[)" + quote(at("src/a.txt")) + R"(,"a.txt"],"targetDir":"/x","rule":)" + rule + "}",
       "非法路径（必须是绝对路径）: a.txt"},
      {"batch_rename_async",
       R"({"paths":[)" + quote(at("src/a.txt")) + "," + quote(at("link")) + R"(],"targetDir":"/x","rule":)" + rule +
           "}",
       "拒绝操作目录: " + at("link")},
      {"move_files_batch", R"({"sources":[],"target":"out"})", "非法目录（必须是绝对路径）: out"},
      {"move_files_batch", R"({"sources":[)" + quote(at("src/a.txt")) + "," + quote(at("src")) + R"(],"target":"/x"})",
       "拒绝操作目录: " + at("src")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(error_text(call(registry, c.command, c.args)), c.error);
    // Names and contents are compared after each case. The next case relies on the same a.txt, so
    // one early move would also spoil those that follow.
    EXPECT_EQ(contents(at("src")), (std::map<std::string, std::string>{{"a.txt", "a"}}));
    // /x is the target wherever the target is valid, and it would appear if the folder were made
    // before the checks. The test needs a machine that has no /x.
    EXPECT_FALSE(fs::exists("/x"));
  }
}

TEST_F(MovingCommands, OrganizeAnswerAndLogLines) {
  write_bytes(at("src/a.txt"), "a");
  // This is 2023-05-15 00:00:00 UTC. A fixed time makes the year folder and the modified field
  // predictable.
  testing::set_mtime(at("src/a.txt"), 1684108800);
  log::init("debug", "never");
  ::testing::internal::CaptureStderr();
  auto a = call(registry, "organize_files_async",
                R"({"sourceDirs":[)" + quote(at("src")) + R"(],"targetDir":)" + quote(at("out")) +
                    R"(,"rule":{"tags":["type","year"],"time_source":"modified"}})");
  const std::string logs = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(a.ok) << a.text;
  const json rows = json::parse(a.text);
  // The duration and the creation time differ between runs, so they are taken from the answer and
  // put back into the expected text. The rest is compared byte for byte.
  const auto ms = rows[0]["process_time_ms"].get<std::uint64_t>();
  const std::string created = rows[0]["metadata"]["created"].get<std::string>();
  // The folders follow the order of the tags: type gives 文档 for a .txt file, then year gives 2023,
  // so the file ends up in out/文档/2023.
  EXPECT_EQ(a.text, fmt::format(R"([{{"source_path":{},"target_path":{},"success":true,"error":null,"metadata":)"
                                R"({{"modified":"2023-05-15 00:00:00","created":"{}","taken":null,"gps_latitude":null,)"
                                R"("gps_longitude":null,"gps_province":null,"gps_city":null,"gps_district":null,)"
                                R"("gps_place":null,"camera_make":null,"camera_model":null,"size":1,"format":"txt"}},)"
                                R"("process_time_ms":{}}}])",
                                quote(at("src/a.txt")), quote(at("out/文档/2023/a.txt")), created, ms));
  EXPECT_NE(logs.find(fmt::format(R"(orvanta::commands::organize] 开始文件整理: 1 个源目录 -> {}, 规则: OrganizeRule )"
                                  R"({{ tags: ["type", "year"], time_source: "modified" }})",
                                  at("out"))),
            std::string::npos)
      << logs;
  // The searched text stops before the elapsed time, which changes from run to run.
  EXPECT_NE(logs.find("orvanta::commands::organize] 文件整理完成: 1/1 文件成功, 耗时 "), std::string::npos) << logs;
  // A job error is logged by the command.
  ::testing::internal::CaptureStderr();
  // The rule decodes and both paths are absolute, so the refusal comes only from comparing source
  // with target. The same sentence must appear in the answer and in the log.
  a = call(registry, "organize_files_async",
           R"({"sourceDirs":[)" + quote(at("out")) + R"(],"targetDir":)" + quote(at("out")) + R"(,"rule":[[],"x"]})");
  const std::string failed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(error_text(a), "目标目录不能与源目录相同: " + at("out"));
  EXPECT_NE(failed.find("orvanta::commands::organize] 文件整理失败: 目标目录不能与源目录相同: " + at("out")),
            std::string::npos);
}

TEST_F(MovingCommands, ASuccessfulRenameSendsTwoFinalEvents) {
  write_bytes(at("src/a.txt"), "a");
  // Has to exist before the call, because the events are sent while the command runs.
  ScopedEvents events;
  auto a = call(registry, "batch_rename_async",
                R"({"paths":[)" + quote(at("src/a.txt")) + R"(],"targetDir":)" + quote(at("out")) +
                    R"(,"rule":{"template_parts":[{"part_type":"tag","value":"index"}],"time_source":"taken",)"
                    R"("start_index":7}})");
  ASSERT_TRUE(a.ok) << a.text;
  // A start_index of 7 becomes 007, padded to three digits, and the source's extension is kept.
  EXPECT_EQ(a.text, fmt::format(R"([{{"source_path":{},"new_name":"007.txt","target_path":{},"success":true,)"
                                R"("error":null}}])",
                                quote(at("src/a.txt")), quote(at("out/007.txt"))));
  // The first event comes before the file is done, hence 0 processed and 0.0 percent. The two
  // final events are identical, so the comparison needs a list; a set would hide the second.
  EXPECT_EQ(events->payloads("rename-progress"),
            (std::vector<std::string>{R"({"total":1,"processed":0,"current_item":"a.txt","percentage":0.0})",
                                      R"({"total":1,"processed":1,"current_item":null,"percentage":100.0})",
                                      R"({"total":1,"processed":1,"current_item":null,"percentage":100.0})"}));
}

TEST_F(MovingCommands, MoveAnswerAndNoEventOfItsOwn) {
  write_bytes(at("src/a.txt"), "abc");
  ScopedEvents events;
  // src/b.txt is never created, so one of the two moves has to fail.
  auto a = call(registry, "move_files_batch",
                R"({"sources":[)" + quote(at("src/a.txt")) + "," + quote(at("src/b.txt")) + R"(],"target":)" +
                    quote(at("out")) + "}");
  ASSERT_TRUE(a.ok) << a.text;
  // The call succeeds although one move failed, and the failure stays in its own result. total
  // counts both sources, while total_size is 3, the bytes of the one file that moved.
  EXPECT_EQ(a.text, fmt::format(R"({{"total":2,"success_count":1,"fail_count":1,"total_size":3,"results":[)"
                                R"({{"success":true,"message":"已移动: {} -> {}","error":null}},)"
                                R"({{"success":false,"message":null,"error":"文件不存在"}}]}})",
                                at("src/a.txt"), at("out/a.txt")));
  // Two sources give three events. A final event added by the command, such as the rename has,
  // would make it four.
  EXPECT_EQ(events->payloads("move-progress").size(), 3u);
}

}  // namespace
}  // namespace orvanta
