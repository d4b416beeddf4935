/*
 * Runs the model list, the model path check and the image classification through a registry, and
 * checks answers, progress events, log lines and copied files. The fixture registers the commands
 * for each test and requires afterwards that the AI task flag is free, since a flag left set would
 * make later classifications be refused. Tests that must steer a running job install their own
 * event sink: the job calls it while it works, so the sink can hold it, stop it or throw into it.
 * Such a sink is taken out again once the answer is in.
 */
#include "commands/classify.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "support/log_capture.h"
#include "support/models.h"
#include "support/recording.h"
#include "support/temp_dir.h"
#include "tasks/ai_task.h"
#include "tasks/cancel.h"
#include "util/log.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using testing::call;
using testing::error_text;
using testing::TempDir;
using testing::test_model;

class ClassifyCommands : public ::testing::Test {
 protected:
  void SetUp() override { register_classify_commands(registry); }
  void TearDown() override { EXPECT_FALSE(ai_task_running()); }

  // The threshold is passed as json rather than double so that a caller decides its JSON type: 0
  // goes out as an integer and the default as 0.5.
  std::string args(const std::string& model, bool builtin, const std::vector<std::string>& paths,
                   const std::string& out, const json& threshold = 0.5) {
    json a = {{"modelSource", model},
              {"isBuiltin", builtin},
              {"imagePaths", paths},
              {"rule", {{"confidence_threshold", threshold}}},
              {"outputDir", out}};
    return a.dump();
  }

  Registry registry;
  TempDir dir;
};

TEST_F(ClassifyCommands, TheCatalogueByteForByte) {
  auto a = call(registry, "list_builtin_models");
  ASSERT_TRUE(a.ok);
  // Compared as text because parsing would hide a change in key order or 76.0 turning into 76. The
  // j delimiter is needed: the names contain a bracket followed by a quote, which would end a
  // plain raw string early.
  EXPECT_EQ(a.text,
            R"j([{"id":"yolov8n-cls","name":"YOLOv8n (快速)","description":"轻量极速版，适合批量处理","size_mb":10.4,)j"
            R"j("input_size":224,"top1_accuracy":71.4},{"id":"yolov8s-cls","name":"YOLOv8s (精准)",)j"
            R"j("description":"标准精度版，分类更准确","size_mb":24.3,"input_size":224,"top1_accuracy":76.0}])j");
}

TEST_F(ClassifyCommands, ValidateModelPathAnswersWhetherAModelLoads) {
  const auto text = dir.write("notes.txt", "hello");
  const auto empty = dir.write("empty.onnx", "");
  fs::create_directories(dir / "folder");
  struct Case {
    std::string path;
    bool valid;
  };
  // A path that holds no loadable model is a normal answer, false, and not an error. That goes for
  // a text file, an empty file, a folder and a missing file alike; only a missing argument makes
  // the command fail.
  const Case cases[] = {
      {text.string(), false},
      {empty.string(), false},
      {(dir / "folder").string(), false},
      {(dir / "missing.onnx").string(), false},
      {test_model("colour_classifier.onnx").string(), true},
      {test_model("wrong_input.onnx").string(), true},  // loads; fails only when run
  };
  for (const auto& c : cases) {
    auto a = call(registry, "validate_model_path", json{{"modelPath", c.path}}.dump());
    ASSERT_TRUE(a.ok) << c.path << ": " << a.text;
    EXPECT_EQ(a.text, c.valid ? "true" : "false") << c.path;
  }
  auto missing = call(registry, "validate_model_path", "{}");
  EXPECT_FALSE(missing.ok);
  // With position 0, rfind can match only at the very start, so this is a prefix test. The rest of
  // the message is left open.
  EXPECT_EQ(error_text(missing).rfind("invalid args `modelPath` for command `validate_model_path`", 0), 0u)
      << error_text(missing);
}

TEST_F(ClassifyCommands, ArgumentsAreCheckedBeforeAnythingRuns) {
  const auto photo = dir.write("in/red.jpg", testing::solid_jpeg(64, 64, 230, 20, 20)).string();
  const std::string model = test_model("colour_classifier.onnx").string();
  struct Case {
    std::string args;
    std::string error;
  };
  // The first rows show that the output folder is trimmed before it is judged: blanks alone, the
  // ideographic space U+3000 included, count as empty, and " out/here " is reported as out/here. A
  // folder given as the model is answered like a file that does not exist.
  const Case cases[] = {
      {args(model, false, {photo}, "   "), "输出目录不能为空"},
      {args(model, false, {photo}, "\u3000\t\n"), "输出目录不能为空"},
      {args(model, false, {photo}, " out/here "), "输出目录必须是绝对路径: out/here"},
      {args((dir / "no.onnx").string(), false, {photo}, dir.path().string()),
       "模型文件不存在: " + (dir / "no.onnx").string()},
      {args((dir / "in").string(), false, {photo}, dir.path().string()), "模型文件不存在: " + (dir / "in").string()},
      {args("yolov8x-cls", true, {photo}, (dir / "out").string()), "未知模型: yolov8x-cls"},
  };
  for (const auto& c : cases) {
    auto a = call(registry, "classify_images_async", c.args);
    EXPECT_FALSE(a.ok) << c.args;
    EXPECT_EQ(error_text(a), c.error) << c.args;
  }
  // Only the row with the unknown model names this folder as its output, so that refusal has to
  // come before the output folder is created.
  EXPECT_FALSE(fs::exists(dir / "out"));
  // A rule without its key, or of the wrong type, is the shell's invalid-argument answer.
  for (const char* rule : {R"({})", R"({"confidence_threshold":"high"})"}) {
    // Starts from arguments that are otherwise valid and swaps only the rule, so the error can
    // come from nothing else.
    json a = json::parse(args(model, false, {photo}, dir.path().string()));
    a["rule"] = json::parse(rule);
    auto answer = call(registry, "classify_images_async", a.dump());
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(error_text(answer).rfind("invalid args `rule` for command `classify_images_async`", 0), 0u)
        << error_text(answer);
  }
  // An absolute folder with white space around it is used without it; an integer threshold is fine.
  auto a =
      call(registry, "classify_images_async", args(model, false, {photo}, "  " + (dir / "out").string() + " \n", 0));
  ASSERT_TRUE(a.ok) << a.text;
  // The photo lying in the folder without the blanks shows that the trimmed path is the one used
  // for copying, not just for the check.
  EXPECT_TRUE(fs::exists(dir / "out/strawberry/red.jpg"));
}

TEST_F(ClassifyCommands, AnEmptyListAnswersAtOnceWithOneEventAt100) {
  testing::ScopedEvents events;
  testing::LogCapture capture;
  // Logging is on only around the call and goes off again before the first ASSERT, which could
  // otherwise leave the test with logging still on.
  log::init("info", "never");
  auto a = call(registry, "classify_images_async", args("yolov8s-cls", true, {}, (dir / "out").string()));
  log::init("off", "never");
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, "[]");
  // With total 0 the percentage cannot come from dividing processed by total, so the finished
  // state has to be given as 100.0 outright. No event comes before it.
  EXPECT_EQ(
      events->payloads("classify-progress"),
      (std::vector<std::string>{
          R"({"total":0,"processed":0,"current_item":null,"percentage":100.0,"current_category":null,"result":null})"}));
  EXPECT_NE(capture.text().find("[AI分类] 完成: 成功 0 张, 失败 0 张"), std::string::npos) << capture.text();
  EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST_F(ClassifyCommands, ARunThroughTheCommandWithItsLogLines) {
  const auto red = dir.write("a/photo.jpg", testing::solid_jpeg(300, 200, 230, 20, 20)).string();
  // Same file name as the first photo and the same category, so both copies want
  // out/strawberry/photo.jpg. The second must become photo_1.jpg and not overwrite the first.
  const auto red2 = dir.write("b/photo.jpg", testing::solid_jpeg(200, 300, 220, 30, 10)).string();
  const auto broken = dir.write("c/broken.jpg", "not a jpeg").string();
  testing::ScopedEvents events;
  testing::LogCapture capture;
  log::init("info", "never");
  auto a =
      call(registry, "classify_images_async", args("yolov8n-cls", true, {red, red2, broken}, (dir / "out").string()));
  log::init("off", "never");
  ASSERT_TRUE(a.ok) << a.text;
  json rows = json::parse(a.text);
  // One row per input, in input order. The broken image gets its own row with success false, and
  // the command as a whole still succeeds.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["category"], "strawberry");
  EXPECT_EQ(rows[1]["category"], "strawberry");
  EXPECT_EQ(rows[2]["success"], false);
  EXPECT_TRUE(fs::exists(dir / "out/strawberry/photo.jpg"));
  EXPECT_TRUE(fs::exists(dir / "out/strawberry/photo_1.jpg"));
  auto progress = events->payloads("classify-progress");
  ASSERT_EQ(progress.size(), 7u);  // before and after each image, then the command's 100
  EXPECT_EQ(
      progress.back(),
      R"({"total":3,"processed":3,"current_item":null,"percentage":100.0,"current_category":null,"result":null})");
  const std::string log_text = capture.text();
  // The loop needs one element type for the whole braced list, hence std::string around the plain
  // literals. Lines with a measured time stop just before the number; the ones with 0s count on
  // the three small images taking less than a second.
  for (const std::string& line :
       {"[AI分类] 启动: 3 张图片 -> " + (dir / "out").string() + ", 模型: yolov8n-cls (内置: true)",
        std::string("[AI分类] 开始加载模型 yolov8n-cls (3 张图片)"), std::string("[AI分类] 模型加载完成，耗时 "),
        std::string("[AI分类] 第 1/3 张完成，耗时 "), std::string("类别 strawberry (100.00%)"),
        "[AI分类] 复制: " + red + " -> " + (dir / "out/strawberry/photo.jpg").string() + " (strawberry, 100.0%)",
        "[AI分类] 处理失败 " + broken + ": 无法打开图片: ",
        std::string("[AI分类] 进度: 3/3 (100.0%), 已用 0s, 速率 0.0 张/秒"),
        std::string("[AI分类] 完成: 成功 2 张, 失败 1 张, 总耗时 0s"),
        std::string("[AI分类] 完成: 成功 2 张, 失败 1 张")}) {
    EXPECT_NE(log_text.find(line), std::string::npos) << line << "\n" << log_text;
  }
}

// Holds the job at its first event until the test lets it go.
class Gate : public EventSink {
 public:
  // Blocks the job's own thread inside its event call. The wait releases mu_, so wait_arrived and
  // open can still take it. After open() the condition is already true, and later events pass
  // straight through.
  void emit(std::string_view, const std::string&) override {
    std::unique_lock lock(mu_);
    arrived_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  // False when no event came within a minute (the job ended or failed before its first one).
  bool wait_arrived() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::minutes(1), [&] { return arrived_; });
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  // Guards both flags. A single condition variable serves the two directions, job to test and test
  // to job, so both sides wake it with notify_all and recheck their own flag.
  std::mutex mu_;
  std::condition_variable cv_;
  bool arrived_ = false;
  bool open_ = false;
};

TEST_F(ClassifyCommands, OneAiTaskAtATimeInBothDirections) {
  const auto photo = dir.write("in/red.jpg", testing::solid_jpeg(64, 64, 230, 20, 20)).string();
  const std::string a_run = args("yolov8n-cls", true, {photo}, (dir / "out").string());
  // Face clustering holds the flag: classification is refused and logs why.
  {
    // Stands in for a face clustering: the flag stays taken until this guard goes out of scope at
    // the end of the block.
    auto faces = AiTaskGuard::try_acquire();
    ASSERT_NE(faces, nullptr);
    testing::LogCapture capture;
    log::init("info", "never");
    auto a = call(registry, "classify_images_async", a_run);
    log::init("off", "never");
    EXPECT_EQ(error_text(a), "已有分类任务在运行，请等待完成或取消后重试");
    EXPECT_NE(capture.text().find("[AI分类] 拒绝启动：已有分类任务在运行"), std::string::npos);
    EXPECT_TRUE(ai_task_running());  // the holder keeps it
    // A refused run must not leave a cancel token behind, or an operation would seem to be running
    // that never started.
    EXPECT_EQ(cancel_registry_size(), 0u);
  }
  EXPECT_FALSE(ai_task_running());

  // A running classification holds it: face clustering (and a second classification) are refused.
  auto gate = std::make_shared<Gate>();
  // The gate has to be in place before the dispatch, or the first event could slip past it.
  set_event_sink(gate);
  // The helper call() returns only with the answer, and the closed gate holds that back. The
  // request is therefore dispatched by hand, with a reply that can be waited for later.
  auto sink = std::make_shared<testing::RecordingReply>();
  Request req{"classify_images_async", json::parse(a_run), false, Reply(sink)};
  dispatch(registry, std::move(req));
  if (!gate->wait_arrived()) {
    // Opened before the wait for the answer: if the first event was merely late, the job would
    // otherwise stay stuck in the gate and the wait would not end.
    gate->open();
    set_event_sink(nullptr);
    FAIL() << "the classification sent no event: " << sink->wait().text;
  }
  EXPECT_TRUE(ai_task_running());
  EXPECT_EQ(AiTaskGuard::try_acquire(), nullptr);
  // Comes back although the gate is still shut, because the refusal happens before the second run
  // sends an event.
  EXPECT_EQ(error_text(call(registry, "classify_images_async", a_run)), "已有分类任务在运行，请等待完成或取消后重试");
  gate->open();
  auto answer = sink->wait();
  set_event_sink(nullptr);
  EXPECT_TRUE(answer.ok) << answer.text;
  EXPECT_FALSE(ai_task_running());  // given back before the answer went out
}

// Makes the job fail at its first event. The text of the exception must reach the caller behind
// the shell's own prefix.
class Throwing : public EventSink {
 public:
  void emit(std::string_view, const std::string&) override { throw std::runtime_error("the window went away"); }
};

TEST_F(ClassifyCommands, AStopOrAnErrorGivesTheFlagBack) {
  const auto red = dir.write("in/red.jpg", testing::solid_jpeg(64, 64, 230, 20, 20)).string();
  const auto green = dir.write("in/green.jpg", testing::solid_jpeg(64, 64, 30, 200, 40)).string();
  // An exception inside the job: the shell's text, and the next run can start.
  set_event_sink(std::make_shared<Throwing>());
  auto a = call(registry, "classify_images_async", args("yolov8n-cls", true, {red}, (dir / "out").string()));
  set_event_sink(nullptr);
  EXPECT_EQ(error_text(a), "任务执行异常: the window went away");
  EXPECT_FALSE(ai_task_running());

  // A stop after the first image: the marker, the copy made stays, the flag is clear.
  class StopAfterFirst : public EventSink {
   public:
    // The stop is raised from within the job's own event, so it falls after the first finished
    // image on each run and does not depend on timing.
    void emit(std::string_view, const std::string& payload) override {
      if (json::parse(payload)["processed"] == 1) (void)cancel_running_operations(std::string("classify"));
    }
  };
  set_event_sink(std::make_shared<StopAfterFirst>());
  a = call(registry, "classify_images_async", args("yolov8n-cls", true, {red, green}, (dir / "out").string()));
  set_event_sink(nullptr);
  EXPECT_EQ(error_text(a), "[CANCELLED] 用户已取消操作");
  EXPECT_TRUE(fs::exists(dir / "out/strawberry/red.jpg"));
  EXPECT_FALSE(fs::exists(dir / "out/Granny_Smith"));
  EXPECT_FALSE(ai_task_running());
  // Runs the image that the stop had left out. It succeeds only if neither the flag nor the
  // earlier cancellation carries over into the next run.
  a = call(registry, "classify_images_async", args("yolov8n-cls", true, {green}, (dir / "out").string()));
  EXPECT_TRUE(a.ok) << a.text;
}

TEST(TrimWhiteSpace, UnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim_white_space("  /a b  "), "/a b");
  // These characters take two or three bytes in UTF-8, so trimming must go by whole characters.
  // U+2003 (E2 80 83) and U+200B (E2 80 8B) differ only in the last byte, yet the first is removed
  // and the second stays.
  EXPECT_EQ(trim_white_space("\u3000\u00A0/x\u2003\n"), "/x");
  EXPECT_EQ(trim_white_space(" \t "), "");
  EXPECT_EQ(trim_white_space("/y\u200B"), "/y\u200B");  // a zero-width space is no white space
}

}  // namespace
}  // namespace orvanta
