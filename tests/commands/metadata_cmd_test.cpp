/*
 * Sends the fix-date, GPS-write and EXIF-strip commands through a real registry and checks the
 * JSON answers, the files left on disk, the progress events and the log text. The fixture
 * registers the commands and installs a recording event sink; a test then puts photos in a
 * temporary folder, builds the argument JSON and sends it with call. Events reach the recorder
 * while a batch is running, so a test can react in the middle of one. The sink is set outside the
 * registry, which is why the fixture must take it away again afterwards.
 */
#include "commands/metadata_cmd.h"

#include <gtest/gtest.h>

#include "util/numbers.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <set>

#include "metadata/exif.h"
#include "metadata/exif_summary.h"
#include "support/photos.h"
#include "support/recording.h"
#include "tasks/cancel.h"
#include "tasks/events.h"
#include "util/log.h"

namespace orvanta {
namespace {

using testing::call;
using testing::error_text;
using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;
namespace fs = std::filesystem;

// Records every event and can act on one (e.g. cancel in the middle of a batch).
class Events : public EventSink {
 public:
  // Set this before the call that emits, because emit reads it without the lock. While it is
  // empty, events are only recorded.
  std::function<void(std::string_view, const json&)> on_event;
  void emit(std::string_view event, const std::string& payload) override {
    json j = json::parse(payload);
    {
      // Held for the two appends only. It is released before on_event runs, so a callback may call
      // all() or raw() without deadlocking on this non-recursive mutex.
      std::lock_guard lock(mu_);
      events_.emplace_back(std::string(event), j);
      // The exact text is kept beside the parsed value for checks on key order and number format.
      // Both vectors grow under one lock, so an index means the same event in each.
      raw_.push_back(payload);
    }
    // Runs on the emitting thread before emit returns, so what the callback does can still affect
    // the rest of the batch.
    if (on_event) on_event(event, j);
  }
  // Hands out a copy made under the lock, so the caller's list stays valid if more events arrive.
  std::vector<std::pair<std::string, json>> all() {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<std::string> raw() {
    std::lock_guard lock(mu_);
    return raw_;
  }

 private:
  // Guards events_ and raw_, but not on_event.
  std::mutex mu_;
  std::vector<std::pair<std::string, json>> events_;
  std::vector<std::string> raw_;
};

class MetadataCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    register_metadata_commands(registry);
    events = std::make_shared<Events>();
    // The fixture keeps its own shared_ptr to the recorder, so a test can read the events after
    // the command has answered.
    set_event_sink(events);
  }
  // Detaches the recorder, so that later tests in the same process do not emit into this one.
  void TearDown() override { set_event_sink(nullptr); }

  // A photo folder with JPEGs named by date.
  std::vector<std::string> photos(int n, const std::string& folder = "src") {
    fs::create_directories(dir / folder);
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
      // The day is 1 + i % 28 and the second is i % 60, so i = 0 gives IMG_20230601_143000.jpg and
      // i = 30 gives IMG_20230603_143030.jpg. A day of at most 28 is always valid, and names
      // repeat only after 420 photos, the least common multiple of 28 and 60.
      const auto p = dir / folder / fmt::format("IMG_202306{:02}_1430{:02}.jpg", 1 + i % 28, i % 60);
      write_bytes(p, testing::make_jpeg(32, 24, static_cast<unsigned>(i)));
      out.push_back(p.string());
    }
    return out;
  }
  // Adds the two shared keys to rest, which must be the text of a JSON object; malformed text or
  // an array makes it throw. The keys are set after parsing, so they replace keys of the same name
  // in rest.
  std::string args(const std::vector<std::string>& paths, const std::string& target, const char* rest) {
    json j = json::parse(rest);
    j["paths"] = paths;
    j["targetDir"] = target;
    return j.dump();
  }

  Registry registry;
  std::shared_ptr<Events> events;
  TempDir dir;
};

TEST_F(MetadataCommands, FixDateThroughTheRegistryWithEventsInOrder) {
  auto paths = photos(3);
  // Neither level exists yet, so success here also means that the command created the whole path.
  const std::string out = (dir / "out/nested").string();
  auto a = call(registry, "fix_date_taken_async", args(paths, out, R"({"dateSource":"filename"})"));
  ASSERT_TRUE(a.ok) << a.text;
  auto rows = json::parse(a.text);
  ASSERT_EQ(rows.size(), 3u);
  // Answer rows must follow the order of the input paths, unlike the events further down.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(rows[i]["source_path"], paths[i]);
    EXPECT_EQ(rows[i]["target_path"], out + "/" + fs::path(paths[i]).filename().string());
    EXPECT_EQ(rows[i]["success"], true);
    EXPECT_TRUE(rows[i]["error"].is_null());
    auto s = metadata::read_exif_summary(rows[i]["target_path"].get<std::string>());
    ASSERT_TRUE(s.ok());
    // The date must have gone from the file name into the EXIF data: for i = 2,
    // IMG_20230603_143002.jpg has to read back as 2023-06-03 14:30:02.
    EXPECT_EQ(s.value->date_taken, fmt::format("2023-06-{:02} 14:30:{:02}", 1 + i, i));
  }
  EXPECT_EQ(a.text.rfind(R"([{"source_path":)", 0), 0u);  // key order of the record

  const auto ev = events->all();
  // Three files give three events, and one final event follows them.
  ASSERT_EQ(ev.size(), 4u);
  // Sets, because the order in which files finish is left open. Three events that yield exactly
  // {1, 2, 3} show that no count was repeated or skipped.
  std::set<std::uint64_t> processed;
  std::set<std::string> names;
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(ev[i].first, "fix-date-progress");
    EXPECT_EQ(ev[i].second["total"], 3);
    const auto n = ev[i].second["processed"].get<std::uint64_t>();
    processed.insert(n);
    // Dividing by 3.0 keeps the fraction: 1 of 3 gives about 33.3, where integer division would
    // give 0.
    EXPECT_DOUBLE_EQ(ev[i].second["percentage"].get<double>(), n / 3.0 * 100.0);
    names.insert(ev[i].second["current_item"].get<std::string>());
  }
  EXPECT_EQ(processed, (std::set<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(names.size(), 3u);
  EXPECT_EQ(events->raw()[3], R"({"total":3,"processed":3,"current_item":null,"percentage":100.0})");
}

TEST_F(MetadataCommands, PerFileRowsAndPathRefusals) {
  auto paths = photos(1);
  const std::string out = (dir / "out").string();
  fs::create_directories(out);
  // photos(1) makes a source with this same name, so the output name is already taken and the
  // result has to move to the _1 suffix.
  write_bytes(dir / "out/IMG_20230601_143000.jpg", "already here");
  write_bytes(dir / "out/in_place_20230101.jpg", "source in the output folder");
  write_bytes(dir / "src/photo.png", "png");
  // One path for each outcome: a name that is taken, a source already in the output folder, an
  // unsupported extension and a missing file. None of them may stop the others.
  const std::vector<std::string> batch = {paths[0], out + "/in_place_20230101.jpg", (dir / "src/photo.png").string(),
                                          (dir / "src/gone_20230101.jpg").string()};
  auto a =
      call(registry, "fix_date_taken_async", args(batch, out, R"({"dateSource":"filename","specifiedTime":null})"));
  ASSERT_TRUE(a.ok) << a.text;
  auto rows = json::parse(a.text);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0]["target_path"], out + "/IMG_20230601_143000_1.jpg");
  EXPECT_EQ(rows[0]["success"], true);
  EXPECT_EQ(read_bytes(dir / "out/IMG_20230601_143000.jpg"), "already here");
  // The skipped row carries an empty string as its target, not null.
  EXPECT_EQ(rows[1]["target_path"], "");
  EXPECT_EQ(rows[1]["error"], "输出目录与源文件所在目录相同，为避免覆盖原文件已跳过");
  EXPECT_EQ(read_bytes(dir / "out/in_place_20230101.jpg"), "source in the output folder");
  EXPECT_EQ(rows[2]["error"], "仅支持 JPG 格式");
  EXPECT_EQ(rows[3]["error"], "读取文件失败: No such file or directory");
  EXPECT_EQ(events->all().size(), 5u);  // a skipped file has its event too

  // Each entry spoils one thing: a relative target, a relative photo path, or a directory among
  // the photos. These refuse the whole call instead of producing a row per file.
  struct Refusal {
    std::vector<std::string> paths;
    std::string target;
    std::string error;
  } refusals[] = {
      {paths, "relative/out", "非法目录（必须是绝对路径）: relative/out"},
      {{"IMG_1.jpg"}, out, "非法路径（必须是绝对路径）: IMG_1.jpg"},
      {{paths[0], (dir / "src").string()}, out, "拒绝操作目录: " + (dir / "src").string()},
  };
  for (const auto& r : refusals) {
    // The folder out already exists, so it could not show whether a refused call creates its
    // target. Such entries are sent to a new name, never, which must still be absent afterwards.
    // The relative target is passed as it is, since it is the cause of the refusal.
    const std::string target = r.target == out ? (dir / "never").string() : r.target;
    auto refused = call(registry, "write_gps_async", args(r.paths, target, R"({"latitude":1,"longitude":2})"));
    EXPECT_EQ(error_text(refused), r.error);
    EXPECT_FALSE(fs::exists(dir / "never"));
  }
  // Still the five events of the first batch, so a refused call emits nothing.
  EXPECT_EQ(events->all().size(), 5u);
}

TEST_F(MetadataCommands, EmptyBatchAndATargetThatIsAFile) {
  const std::string out = (dir / "created/out").string();
  auto a = call(registry, "strip_exif_async",
                args({}, out, R"({"options":{"exif":true,"gps":true,"camera":true,"xmp":true,"photoshop":true}})"));
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.text, "[]");
  // The target folder is created even when there is nothing to write into it.
  EXPECT_TRUE(fs::is_directory(out));
  auto ev = events->all();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].first, "exif-clean-progress");
  // With a total of 0 the percentage is 100.0, not the result of dividing zero by zero.
  EXPECT_EQ(events->raw()[0], R"({"total":0,"processed":0,"current_item":null,"percentage":100.0})");

  auto paths = photos(2);
  // A regular file stands where the output folder should be. The call as a whole still succeeds,
  // and each row reports its own failed write.
  write_bytes(dir / "file", "x");
  auto b = call(registry, "write_gps_async", args(paths, (dir / "file").string(), R"({"latitude":1,"longitude":2})"));
  ASSERT_TRUE(b.ok);
  for (const auto& row : json::parse(b.text)) {
    EXPECT_EQ(row["success"], false);
    // rfind from position 0 matches only at the start, so this is a prefix test and the reason
    // after the colon is left open.
    EXPECT_EQ(row["error"].get<std::string>().rfind("写入临时文件失败: ", 0), 0u) << row;
  }
}

TEST_F(MetadataCommands, StripThroughTheRegistry) {
  REQUIRE_GOEXIF();
  fs::create_directories(dir / "src");
  const auto sample = dir / "src/sample1.jpg";
  fs::copy_file(testing::kGoexifDir / "sample1.jpg", sample);
  const std::string before = read_bytes(sample);
  const std::string out = (dir / "clean").string();
  // Only exif is false. The capture date must therefore survive, while the GPS position, camera
  // make, XMP and Photoshop data must go.
  auto a = call(registry, "strip_exif_async",
                args({sample.string()}, out,
                     R"({"options":{"exif":false,"gps":true,"camera":true,"xmp":true,"photoshop":true}})"));
  ASSERT_TRUE(a.ok) << a.text;
  // Doubled braces stand for literal ones in a fmt string. The paths go in unescaped, which works
  // as long as the temporary folder's path needs no JSON escaping.
  EXPECT_EQ(a.text,
            fmt::format(R"([{{"source_path":"{}","target_path":"{}/sample1.jpg","success":true,"error":null}}])",
                        sample.string(), out));
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole binary files.
  EXPECT_TRUE(read_bytes(sample) == before);
  auto s = metadata::read_exif_summary(out + "/sample1.jpg");
  ASSERT_TRUE(s.ok());
  EXPECT_FALSE(s.value->gps_latitude.has_value());
  EXPECT_FALSE(s.value->camera_make.has_value());
  EXPECT_EQ(s.value->date_taken, "2003-11-23 18:07:37");
  const std::string written = read_bytes(out + "/sample1.jpg");
  for (const auto& seg : testing::segments(written)) {
    // 0xED marks APP13, where Photoshop data is stored. 0xE1 marks APP1, which EXIF and XMP share,
    // so each one that is left has to be identified as EXIF.
    EXPECT_NE(seg.code, 0xEDu);
    if (seg.code == 0xE1) {
      EXPECT_TRUE(testing::is_exif(seg));
    }
  }
  const auto ev = events->all();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].first, "exif-clean-progress");
  EXPECT_EQ(ev[0].second["current_item"], "sample1.jpg");
}

TEST_F(MetadataCommands, DecodingErrors) {
  struct Case {
    const char* command;
    const char* args;
    // A fragment that must occur somewhere in the error, not the full text.
    const char* error;
  } cases[] = {
      {"strip_exif_async", R"({"paths":[],"targetDir":"/tmp","options":[1]})", "struct StripOptions"},
      {"strip_exif_async",
       R"({"paths":[],"targetDir":"/tmp","options":{"exif":true,"gps":true,"camera":true,"xmp":true}})",
       "missing field `photoshop`"},
      {"strip_exif_async",
       R"({"paths":[],"targetDir":"/tmp","options":{"exif":1,"gps":true,"camera":true,"xmp":true,"photoshop":true}})",
       "invalid args `options` for command `strip_exif_async`"},
      {"fix_date_taken_async", R"({"paths":[],"targetDir":"/tmp"})",
       "invalid args `dateSource` for command `fix_date_taken_async`: command fix_date_taken_async missing required "
       "key dateSource"},
      {"write_gps_async", R"({"paths":[],"targetDir":"/tmp","latitude":"1","longitude":2})",
       "invalid args `latitude` for command `write_gps_async`"},
      {"write_gps_async", R"({"paths":"/a.jpg","targetDir":"/tmp","latitude":1,"longitude":2})",
       "invalid args `paths` for command `write_gps_async`"},
  };
  for (const auto& c : cases) {
    auto a = call(registry, c.command, c.args);
    ASSERT_FALSE(a.ok) << c.args;
    EXPECT_NE(error_text(a).find(c.error), std::string::npos) << error_text(a);
  }
  // Extra keys in the options are ignored.
  auto ok =
      call(registry, "strip_exif_async",
           args({}, (dir / "o").string(),
                R"({"options":{"exif":false,"gps":false,"camera":false,"xmp":false,"photoshop":false,"more":1}})"));
  EXPECT_TRUE(ok.ok) << ok.text;
}

// A cancel in the middle: the marker answer, no final event, sources untouched, and every
// file in the output folder a complete copy (no temporary or half-written file).
TEST_F(MetadataCommands, CancelMidBatch) {
  auto paths = photos(120);
  std::vector<std::string> before;
  for (const auto& p : paths) before.push_back(read_bytes(p));
  // Atomic because events may come from several threads. Each increment returns a different value,
  // so the comparison with 10 is true once and the cancel is requested once.
  std::atomic<int> seen{0};
  events->on_event = [&](std::string_view, const json&) {
    if (++seen == 10) cancel_running_operations(std::string("write-gps"));
  };
  const std::string out = (dir / "out").string();
  auto a = call(registry, "write_gps_async", args(paths, out, R"({"latitude":28.682,"longitude":115.8579})"));
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(error_text(a), "[CANCELLED] 用户已取消操作");
  // A null current_item marks the final event, so finding one here would mean that the batch
  // reported completion.
  for (const auto& [name, payload] : events->all()) EXPECT_FALSE(payload["current_item"].is_null()) << payload;
  // How many files finish before the cancel takes hold depends on timing, so only an upper limit
  // can be checked.
  EXPECT_LT(events->all().size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_TRUE(read_bytes(paths[i]) == before[i]);
  int written = 0;
  for (const auto& e : fs::directory_iterator(out)) {
    ++written;
    EXPECT_EQ(e.path().extension(), ".jpg") << e.path();
    auto s = metadata::read_exif_summary(e.path());
    ASSERT_TRUE(s.ok()) << e.path();
    // value_or(0) makes a missing latitude fail the comparison instead of reading an empty
    // optional.
    EXPECT_NEAR(s.value->gps_latitude.value_or(0), 28.682, 1e-9);
    EXPECT_TRUE(testing::decodes_cleanly(read_bytes(e.path())));
  }
  EXPECT_LT(written, static_cast<int>(paths.size()));
  // A cancelled batch must not stay listed as running once it has answered.
  EXPECT_FALSE(has_running_operations());
}

TEST_F(MetadataCommands, LogLines) {
  auto paths = photos(1);
  // This file is never created. It is refused for its extension before any read, which gives one
  // success and one failure.
  paths.push_back((dir / "src/x.png").string());
  log::init("debug", "never");
  ::testing::internal::CaptureStderr();
  const std::string out = (dir / "out").string();
  call(registry, "fix_date_taken_async", args(paths, out, R"({"dateSource":"filename"})"));
  // The relative target gets this call refused after its start line. The coordinates also test the
  // number format: 90.0 is logged as 90, and 0.0000001 without an exponent.
  call(registry, "write_gps_async", args(paths, "rel", R"({"latitude":90.0,"longitude":0.0000001})"));
  call(registry, "strip_exif_async",
       args({}, out, R"({"options":{"exif":true,"gps":false,"camera":true,"xmp":false,"photoshop":true}})"));
  const std::string logged = ::testing::internal::GetCapturedStderr();
  // Each text is searched for on its own, so line order does not matter. Entries about elapsed
  // time stop before the number, which differs between runs.
  for (const std::string& want : std::vector<std::string>{
           "orvanta::commands::metadata_cmd] 修复拍摄时间: 2 张图片 -> " + out + ", 来源: filename",
           "orvanta::metadata] 开始修复拍摄时间: 2 文件 -> " + out + ", 来源: filename",
           "orvanta::metadata] 处理成功: " + paths[0] + " -> " + out + "/" + fs::path(paths[0]).filename().string(),
           "orvanta::metadata] 处理失败 " + paths[1] + ": 仅支持 JPG 格式",
           "orvanta::metadata] 图像处理完成: 成功 1, 失败 1 -> " + out,
           "orvanta::commands::metadata_cmd] 修复拍摄时间完成: 1/2 张成功, 耗时 ",
           "写入 GPS: 2 张图片 -> rel, 坐标: (90, 0.0000001)",
           "EXIF 脱敏: 0 张图片 -> " + out + ", 选项: exif=true, gps=false, camera=true, xmp=false, ps=true",
           "开始元数据脱敏: 0 文件 -> " + out + ", EXIF:true, GPS:false, 相机:true, XMP:false, PS:true",
           "EXIF 脱敏完成: 0/0 张成功, 耗时 ",
       }) {
    EXPECT_NE(logged.find(want), std::string::npos) << want << "\n" << logged;
  }
  // A refused call logs its start line and nothing after it.
  EXPECT_EQ(logged.find("写入 GPS 完成"), std::string::npos);
  EXPECT_EQ(logged.find("开始写入GPS"), std::string::npos);
}

// A whole number loses its fraction, and a tiny one is written out in full, where the usual
// shortest form would be 1e-07.
TEST(FormatCoordinate, ShortestDecimalWithoutExponent) {
  EXPECT_EQ(shortest_decimal(28.682), "28.682");
  EXPECT_EQ(shortest_decimal(90.0), "90");
  EXPECT_EQ(shortest_decimal(1e-7), "0.0000001");
  EXPECT_EQ(shortest_decimal(-115.8579), "-115.8579");
}

}  // namespace
}  // namespace orvanta
