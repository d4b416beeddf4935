/*
 * Plans target paths from a rule's tags and moves real files by them, checking rows, progress
 * events, log text and what is left on disk. The path tests call build_target_path on hand-made
 * facts. The job tests go through OrganizeJob::run(), which hands organize_files the fixture's
 * cancel token and sample geocoder. A file that fails is a row with success false inside an ok
 * result, while a stopped or refused job is an error without rows. The event sink is set for the
 * whole process, so it must be in place before run() and taken away before the test ends.
 */
#include "organize/organize.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "support/file_moves.h"
#include "support/recording.h"
#include "util/file_helpers.h"
#include "util/log.h"

namespace orvanta::organize {
namespace {

using orvanta::testing::contents;
using orvanta::testing::photo;
using orvanta::testing::PhotoFacts;
using orvanta::testing::read_bytes;
using orvanta::testing::ScopedEvents;
using orvanta::testing::set_mtime;
using orvanta::testing::TempDir;
using orvanta::testing::ZoneGuard;

// Writes a file, making its folders first.
void write_bytes(const fs::path& p, std::string_view bytes) {
  // The fixture does not create src or out, and many tests write into folders below them, so the
  // parents have to exist before the shared helper opens the file.
  fs::create_directories(p.parent_path());
  orvanta::testing::write_bytes(p, bytes);
}

// The photos below carry an EXIF date in March 2024, so a path with 2023/05 shows that the file
// time was used and one with 2024/03 that the EXIF date was.
constexpr time_t kMay2023 = 1684108800;  // 2023-05-15 00:00:00 UTC

// Repeats a whole string, so a character of several bytes can be repeated too, which the fill
// constructor of std::string cannot do.
std::string rep(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Facts as the job would have collected them for a photo with everything known.
FileFacts photo_facts() {
  FileFacts f;
  // The file time and the EXIF date lie in different months and years, so each expected path shows
  // which time source was read. The size of 2048 falls in the 1KB-10KB folder.
  f.stat.modified = {kMay2023, 0};
  f.stat.size = 2048;
  metadata::ExifSummary exif;
  exif.camera_make = "Canon";
  exif.camera_model = "EOS 5D";
  exif.date_taken = "2024-03-05 10:11:12";
  f.exif = exif;
  f.place = geocode::GeoLocation{28.6, 115.9, "江西省", "南昌市", "西湖区", std::string("南昌")};
  return f;
}

// Runs one table over five sets of facts. A missing fact either gives a folder with an "unknown"
// name or drops the level: without EXIF a photo goes to 未知品牌/未知型号, without a place its province
// and city levels vanish. Camera and place tags also drop out for a.txt, even when the facts are
// there.
TEST(BuildTargetPath, EveryTagAndItsFallbacks) {
  // kMay2023 is midnight in UTC, so in a zone west of it the same moment would still be 14 May and
  // the day cases would fail.
  ZoneGuard utc("UTC");
  FileFacts full = photo_facts();
  FileFacts bare;  // no EXIF read, no place
  bare.stat.modified = {kMay2023, 0};
  bare.stat.size = 1024;
  // A copy of full, so the province stays known while the district is empty and the place has no
  // name. The expected path 江西省/a.jpg shows that empty levels are skipped and do not become empty
  // folder names.
  FileFacts blank = full;  // the EXIF texts known but empty, the place without a name
  blank.exif->camera_make = "";
  blank.exif->camera_model = "";
  blank.place->place.reset();
  blank.place->district = "";
  FileFacts old = bare;  // last written before 1970
  // A time before 1970 counts as unknown, so the year level reads 未知年份 and not 1969.
  old.stat.modified = {-100, 0};
  FileFacts odd = full;  // a make that is a path, a place name too long for one folder name
  // The two ".." and the two slashes each become one underscore, giving ____x. Without that the
  // make would climb out of the target folder.
  odd.exif->camera_make = "../../x";
  // Each character takes 3 bytes in UTF-8, so the name has 300 bytes. The limit of 255 leaves room
  // for exactly 85 whole characters.
  odd.place->province = rep("江", 100);

  struct Case {
    const char* file;
    std::vector<std::string> tags;
    const char* source;
    const FileFacts* facts;
    // A leading '!' marks the rest as an expected error text. Otherwise the text is appended to
    // "/nowhere/out/". It must not be empty, because the loop looks at its first character.
    std::string want;  // below the target, or the error
  } cases[] = {
      {"IMG_0001.jpg", {"type", "year", "month"}, "taken", &full, "图片/2024/03/IMG_0001.jpg"},
      {"IMG_0001.jpg", {"type", "year", "month"}, "modified", &full, "图片/2023/05/IMG_0001.jpg"},
      {"report.pdf", {"type", "year", "month"}, "taken", &bare, "文档/2023/05/report.pdf"},
      {"IMG_0001.jpg", {"day", "date"}, "taken", &full, "05/2024-03-05/IMG_0001.jpg"},
      {"a.png", {"year", "month", "day", "date"}, "taken", &bare, "2023/05/15/2023-05-15/a.png"},
      {"a.png", {"year", "month", "day", "date"}, "modified", &old, "未知年份/未知月份/未知日期/未知日期/a.png"},
      {"IMG.JPG", {"ext"}, "taken", &bare, "jpg/IMG.JPG"},
      {"notes.", {"ext"}, "taken", &bare, "notes."},
      {"README", {"ext"}, "taken", &bare, "无扩展名/README"},
      {"a.tar.GZ", {"ext", "type"}, "taken", &bare, "gz/压缩包/a.tar.GZ"},
      {"a.jpg", {"size"}, "taken", &bare, "小于1KB/a.jpg"},
      {"a.jpg", {"size"}, "taken", &full, "1KB-10KB/a.jpg"},
      {"a.jpg", {"make", "model"}, "taken", &full, "Canon/EOS 5D/a.jpg"},
      {"a.jpg", {"make", "model"}, "taken", &bare, "未知品牌/未知型号/a.jpg"},
      {"a.jpg", {"make", "model"}, "taken", &blank, "未知品牌/未知型号/a.jpg"},
      {"clip.mp4", {"make"}, "taken", &bare, "未知品牌/clip.mp4"},
      {"a.txt", {"make", "model"}, "taken", &full, "a.txt"},
      {"a.jpg", {"province", "city", "district", "place"}, "taken", &full, "江西省/南昌市/西湖区/南昌/a.jpg"},
      {"a.jpg", {"province", "district", "place"}, "taken", &blank, "江西省/a.jpg"},
      {"a.jpg", {"province", "city", "place"}, "taken", &bare, "a.jpg"},
      {"a.txt", {"province", "city"}, "taken", &full, "a.txt"},
      {"a.jpg", {"colour"}, "taken", &full, "未知分类/a.jpg"},
      {"a.jpg", {"Type"}, "taken", &full, "未知分类/a.jpg"},
      {"a.jpg", {}, "taken", &full, "a.jpg"},
      {"a.jpg", {"year", "year"}, "taken", &full, "2024/2024/a.jpg"},
      {"a.jpg", {"make"}, "taken", &odd, "____x/a.jpg"},
      {"a.jpg", {"province"}, "taken", &odd, rep("江", 85) + "/a.jpg"},  // 255 bytes, whole characters
      {"a.jpg", {"year"}, "Modified", &full, "!未知时间来源"},
      {"a.jpg", {"date"}, "bogus", &full, "!未知时间来源"},
      {"a.jpg", {"type", "make"}, "bogus", &full, "图片/Canon/a.jpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + std::string(" ") + c.source + " " + std::to_string(c.tags.size()));
    const OrganizeRule rule{c.tags, c.source};
    // Neither /src nor /nowhere/out has to exist: the facts are passed in, and with nothing at the
    // target no name is taken, so no number is added.
    auto got = build_target_path(std::string("/src/") + c.file, "/nowhere/out", rule, *c.facts);
    if (c.want.front() == '!') {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error, c.want.substr(1));
    } else {
      ASSERT_TRUE(got.ok()) << got.error;
      EXPECT_EQ(*got.value, "/nowhere/out/" + c.want);
    }
  }
  // A path without a file name.
  auto none = build_target_path("/src/..", "/nowhere/out", {{"type"}, "taken"}, full);
  // std::filesystem gives ".." as the filename of this path, but it is no name a file could be
  // moved under, so planning reports an error.
  EXPECT_EQ(none.error, "无法获取文件名");
  // The levels go below the target as given; the name is the first free one there.
  TempDir t;
  // With IMG.jpg and IMG_1.jpg present the next free name is IMG_2.jpg. The slash at the end of
  // the target below must not be doubled in the answer.
  write_bytes(t / "IMG.jpg", "");
  write_bytes(t / "IMG_1.jpg", "");
  auto free = build_target_path("/src/IMG.jpg", t.path().string() + "/", {{}, "taken"}, full);
  EXPECT_EQ(*free.value, t.path().string() + "/IMG_2.jpg");
}

TEST(OrganizeRule, DebugForms) {
  EXPECT_EQ(debug_form(OrganizeRule{{"type", "year"}, "taken"}),
            R"(OrganizeRule { tags: ["type", "year"], time_source: "taken" })");
  EXPECT_EQ(debug_form(OrganizeRule{{}, "a\"b\\"}), R"(OrganizeRule { tags: [], time_source: "a\"b\\" })");
  EXPECT_EQ(debug_form(std::vector<std::string>{"make"}), R"(["make"])");
}

// Compares whole strings, so the order of the keys is checked as well as their values. An unset
// optional is written as null and its key is not left out.
TEST(OrganizeJson, KeysInOrder) {
  OrganizeResult r;
  r.source_path = "/s/a.jpg";
  r.target_path = "/t/a.jpg";
  r.success = true;
  r.process_time_ms = 3;
  EXPECT_EQ(to_compact(to_json(r)),
            R"({"source_path":"/s/a.jpg","target_path":"/t/a.jpg","success":true,"error":null,"metadata":null,)"
            R"("process_time_ms":3})");
  r.metadata = FileMetadata{};
  // Only the size is set, so the first metadata key still has to be there with null.
  r.metadata->size = 5;
  EXPECT_NE(to_compact(to_json(r)).find(R"("metadata":{"modified":null,)"), std::string::npos);
  // The percentage keeps its decimal point, 50.0 and not 50.
  OrganizeProgress p{2, 1, 1, 0, "a.jpg", 50.0};
  EXPECT_EQ(to_compact(to_json(p)),
            R"({"total":2,"processed":1,"success_count":1,"fail_count":0,"current_file":"a.jpg","percentage":50.0})");
}

// Gives each test its own temporary folder with src and out below it, a UTC zone, a fresh cancel
// token and a small geocoder. Neither src nor out exists until a test or the job makes it.
class OrganizeJob : public ::testing::Test {
 protected:
  Result<std::vector<OrganizeResult>> run(const std::vector<std::string>& sources, const std::string& target,
                                          const OrganizeRule& rule, const OrganizeOptions& extra = {}) {
    // Works on a copy, so a test can set other options such as before_move while the geocoder is
    // filled in here. The pointer is only lent: places_ owns the cell and outlives the call.
    OrganizeOptions o = extra;
    o.geocoder = places_.get();
    return organize_files(sources, target, rule, token_, o);
  }
  // Without an argument this is the folder itself, with one a path below it. It returns a string
  // because the job takes its sources as strings and rows are compared as text.
  std::string src(const char* rel = nullptr) const { return (rel ? t_ / "src" / rel : t_ / "src").string(); }
  std::string out(const char* rel = nullptr) const { return (rel ? t_ / "out" / rel : t_ / "out").string(); }

  ZoneGuard utc_{"UTC"};
  TempDir t_;
  CancelToken token_{"organize"};
  std::unique_ptr<geocode::GeocoderCell> places_ = orvanta::testing::sample_places();
};

// One event goes out before each file, carrying the counts so far, and one more at the end, so two
// files give three events.
TEST_F(OrganizeJob, TwoFilesSendThreeEventsAndAnswerInHandledOrder) {
  // The position lies in the sample data's 南昌市, which supplies the province and city levels. The
  // text file has no place, so those levels are missing from its path.
  write_bytes(src("a.jpg"), photo({"Canon", "EOS 5D", "2024:03:05 10:11:12", std::pair{28.6567, 115.877}}));
  write_bytes(src("b.txt"), "notes");
  set_mtime(src("b.txt"), kMay2023);
  ScopedEvents events;
  auto rows = run({src()}, out(), {{"type", "year", "month", "province", "city"}, "taken"});
  ASSERT_TRUE(rows.ok()) << rows.error;
  ASSERT_EQ(rows.value->size(), 2u);
  // Keyed by source, because the order in which a folder lists its files is not fixed and either
  // file may come first.
  std::map<std::string, std::string> want_target = {
      {src("a.jpg"), out("图片/2024/03/江西/南昌市/a.jpg")},
      {src("b.txt"), out("文档/2023/05/b.txt")},
  };
  std::vector<std::string> want_events;
  // The expected events are built in row order, so this also checks that the rows answer in the
  // order in which the files were handled.
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& r = (*rows.value)[i];
    EXPECT_TRUE(r.success) << r.error.value_or("");
    EXPECT_EQ(r.target_path, want_target[r.source_path]);
    EXPECT_EQ(r.error, std::nullopt);
    ASSERT_TRUE(r.metadata);
    const std::string name = std::filesystem::path(r.source_path).filename();
    // Event i is sent before file i is moved, so i files are done: 0 of 2 is 0.0 and 1 of 2 is
    // 50.0. The percentage is passed as text to keep the decimal point.
    want_events.push_back(fmt::format(
        R"({{"total":2,"processed":{},"success_count":{},"fail_count":0,"current_file":"{}","percentage":{}}})", i, i,
        name, i == 0 ? "0.0" : "50.0"));
  }
  want_events.push_back(R"({"total":2,"processed":2,"success_count":2,"fail_count":0,"current_file":null,)"
                        R"("percentage":100.0})");
  EXPECT_EQ(events->payloads("organize-progress"), want_events);
  // Either row may be the photo, so it is picked by its source path.
  const auto& photo_row = (*rows.value)[0].source_path == src("a.jpg") ? (*rows.value)[0] : (*rows.value)[1];
  EXPECT_EQ(photo_row.metadata->camera_make, "Canon");
  EXPECT_EQ(photo_row.metadata->gps_district, "西湖区");
  EXPECT_TRUE(fs::exists(out("图片/2024/03/江西/南昌市/a.jpg")));
  EXPECT_FALSE(fs::exists(src("a.jpg")));
  EXPECT_TRUE(fs::is_directory(src()));  // the emptied source stays
}

// A hidden folder is not searched and a missing source is passed over without an error. With a
// total of 0 the percentage is 100.0, with no division by zero, and the target folder is made all
// the same.
TEST_F(OrganizeJob, NoFilesOneFinalEvent) {
  fs::create_directories(src());
  write_bytes(src(".hidden/a.jpg"), "x");
  ScopedEvents events;
  auto rows = run({src(), (t_ / "missing").string()}, out(), {{"type"}, "taken"});
  ASSERT_TRUE(rows.ok());
  EXPECT_TRUE(rows.value->empty());
  EXPECT_EQ(events->payloads("organize-progress"),
            std::vector<std::string>{R"({"total":0,"processed":0,"success_count":0,"fail_count":0,)"
                                     R"("current_file":null,"percentage":100.0})"});
  EXPECT_TRUE(fs::is_directory(out()));
}

// Cancels the token when the event of the second file arrives, as the stop button would.
class CancelOnSecond : public EventSink {
 public:
  explicit CancelOnSecond(CancelToken& t) : token_(t) {}
  void emit(std::string_view event, const std::string& payload) override {
    // Other events must not be counted, or the cancel would come at the wrong file.
    if (event != "organize-progress") return;
    payloads.push_back(payload);
    // The second progress event arrives after the first file was moved and before the second is
    // touched, so the stop falls exactly between two files.
    if (payloads.size() == 2) token_.cancel();
  }
  std::vector<std::string> payloads;

 private:
  // Only a reference: the token belongs to the fixture and has to outlive the sink.
  CancelToken& token_;
};

// Which of the three files goes first depends on the folder listing, so the checks count files and
// do not name the one that was moved.
TEST_F(OrganizeJob, StopAfterTheFirstFileKeepsItMovedAndSendsNoFinalEvent) {
  write_bytes(src("a.txt"), "a");
  write_bytes(src("b.txt"), "b");
  write_bytes(src("c.txt"), "c");
  auto sink = std::make_shared<CancelOnSecond>(token_);
  set_event_sink(sink);
  // The line listing the moved files is read from stderr below, so logging has to be on before the
  // capture starts.
  log::init("info", "never");
  ::testing::internal::CaptureStderr();
  auto rows = run({src()}, out(), {{"type"}, "taken"});
  const std::string logs = ::testing::internal::GetCapturedStderr();
  // Taken away before the assertions, because a failed ASSERT returns at once and would leave this
  // sink installed for later tests.
  set_event_sink(nullptr);
  // The answer has no rows, so the log lists what was moved.
  EXPECT_NE(logs.find("orvanta::organize] 文件整理已停止: 已移动 1 个文件\n    " + src()), std::string::npos) << logs;
  ASSERT_FALSE(rows.ok());
  EXPECT_EQ(rows.error, "[CANCELLED] 用户已取消操作");
  ASSERT_EQ(sink->payloads.size(), 2u);
  EXPECT_NE(sink->payloads[1].find(R"("processed":1,"success_count":1)"), std::string::npos) << sink->payloads[1];
  EXPECT_EQ(contents(out()).size(), 1u);  // one moved, in its folder
  EXPECT_EQ(contents(src()).size(), 2u);  // two untouched
  // Each file holds its own stem as content, so "b" has to be found at 文档/b.txt whichever file was
  // moved.
  for (const auto& [rel, bytes] : contents(out())) EXPECT_EQ(rel, "文档/" + bytes + ".txt");
}

// A target below a source would otherwise feed the job its own results. old.txt already lies in
// the target, so only a.txt and b.txt give rows, and old.txt keeps its place and name.
TEST_F(OrganizeJob, TargetInsideASourceIsNeitherCollectedNorMoved) {
  write_bytes(src("a.txt"), "a");
  write_bytes(src("out/文档/old.txt"), "old");
  write_bytes(src("deeper/b.txt"), "b");
  auto rows = run({src()}, src("out"), {{"type"}, "taken"});
  ASSERT_TRUE(rows.ok()) << rows.error;
  EXPECT_EQ(rows.value->size(), 2u);
  EXPECT_EQ(contents(src("out")),
            (std::map<std::string, std::string>{{"文档/a.txt", "a"}, {"文档/b.txt", "b"}, {"文档/old.txt", "old"}}));
  // Also when the target is named through a link into the source.
  fs::create_directory_symlink(src(), t_ / "link");
  // link/out and src/out are one folder, so the three files already sorted must again be left out
  // and c.txt is the only row.
  write_bytes(src("c.txt"), "c");
  rows = run({src()}, (t_ / "link/out").string(), {{"type"}, "taken"});
  ASSERT_TRUE(rows.ok()) << rows.error;
  ASSERT_EQ(rows.value->size(), 1u);
  // The row keeps the target as the caller spelled it, with the link unresolved.
  EXPECT_EQ((*rows.value)[0].target_path, (t_ / "link/out/文档/c.txt").string());
}

// Refuses the whole job before a file is moved, since the target is the source itself. The missing
// source in front shows that the check does not stop at the first entry.
TEST_F(OrganizeJob, TheTargetAsASourceThroughAnotherSpellingMovesNothing) {
  write_bytes(src("a.txt"), "a");
  fs::create_directory_symlink(src(), t_ / "link");
  // Four spellings of one folder: plain, with a slash at the end, through a link, and with a "."
  // part. Comparing the strings would catch only the first.
  for (const std::string& target : {src(), src() + "/", (t_ / "link").string(), (t_ / "src/./").string()}) {
    SCOPED_TRACE(target);
    auto rows = run({(t_ / "missing").string(), src()}, target, {{"type"}, "taken"});
    ASSERT_FALSE(rows.ok());
    // The message names the source as it was given, whatever the spelling of the target.
    EXPECT_EQ(rows.error, "目标目录不能与源目录相同: " + src());
    EXPECT_EQ(contents(src()), (std::map<std::string, std::string>{{"a.txt", "a"}}));
  }
}

// src lists both files, src/sub lists a.txt again and the second src both once more: 2 + 1 + 2 = 5
// rows for 2 files. The first row of each file moves it and the other three fail.
TEST_F(OrganizeJob, AFileCollectedTwiceIsMovedAndCountedOnce) {
  write_bytes(src("sub/a.txt"), "a");
  write_bytes(src("b.txt"), "b");
  auto rows = run({src(), src("sub"), src()}, out(), {{}, "taken"});
  ASSERT_TRUE(rows.ok()) << rows.error;
  std::size_t moved = 0;
  for (const auto& r : *rows.value) {
    if (r.success) {
      ++moved;
    } else {
      // The file is gone by then, so the row fails while reading its facts, before a target is
      // planned. That is why both metadata and target path are empty.
      EXPECT_EQ(r.error, "获取文件元数据失败");
      EXPECT_EQ(r.metadata, std::nullopt);
      EXPECT_EQ(r.target_path, "");
    }
  }
  EXPECT_EQ(rows.value->size(), 5u);
  EXPECT_EQ(moved, 2u);
  EXPECT_EQ(contents(out()), (std::map<std::string, std::string>{{"a.txt", "a"}, {"b.txt", "b"}}));
}

// Without tags all three files go straight into out, where a.txt is already taken. Which one gets
// which number depends on the listing order, so only the set of names is checked.
TEST_F(OrganizeJob, SameNamesInOneFolderAreNumbered) {
  write_bytes(src("1/a.txt"), "1");
  write_bytes(src("2/a.txt"), "2");
  write_bytes(src("3/a.txt"), "3");
  write_bytes(out("a.txt"), "there before");
  auto rows = run({src()}, out(), {{}, "taken"});
  ASSERT_TRUE(rows.ok());
  auto got = contents(out());
  EXPECT_EQ(got.size(), 4u);
  EXPECT_EQ(got["a.txt"], "there before");
  for (const char* n : {"a_1.txt", "a_2.txt", "a_3.txt"}) EXPECT_EQ(got.count(n), 1u) << n;
}

// Creating the folder fails both without levels, where the target itself is the file, and with a
// level below it. Each file gets its own failed row and the job as a whole is still ok.
TEST_F(OrganizeJob, ATargetThatIsAFileFailsEveryRow) {
  write_bytes(src("a.txt"), "a");
  write_bytes(src("b.jpg"), "b");
  write_bytes(t_ / "file", "I am a file");
  for (const auto& tags : {std::vector<std::string>{}, std::vector<std::string>{"type"}}) {
    auto rows = run({src()}, (t_ / "file").string(), {tags, "taken"});
    ASSERT_TRUE(rows.ok()) << rows.error;
    ASSERT_EQ(rows.value->size(), 2u);
    for (const auto& r : *rows.value) {
      EXPECT_FALSE(r.success);
      // rfind from position 0 tests for a prefix. The rest of the message is the system's own text
      // and is left open.
      EXPECT_EQ(r.error->rfind("创建目录失败: ", 0), 0u) << *r.error;
      // The target was planned before the folder was to be made, so the row can still say where
      // the file should have gone.
      EXPECT_NE(r.target_path, "");
    }
  }
  EXPECT_EQ(contents(src()).size(), 2u);
  EXPECT_EQ(read_bytes(t_ / "file"), "I am a file");
}

// A name that was free during planning can be taken by the time of the move. The move must then
// refuse and not overwrite, so neither content is lost.
TEST_F(OrganizeJob, ANameTakenBetweenPlanningAndMovingIsAFailedRowAndBothFilesStay) {
  write_bytes(src("a.txt"), "mine");
  OrganizeOptions o;
  // The hook runs with the target already chosen and the move still to come, so writing there
  // creates the clash at the critical moment.
  o.before_move = [](const fs::path&, const fs::path& target) { write_bytes(target, "another program's"); };
  auto rows = run({src()}, out(), {{"type"}, "taken"}, o);
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows.value->size(), 1u);
  const auto& r = (*rows.value)[0];
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.error, "移动文件失败: 目标文件已存在: " + out("文档/a.txt"));
  EXPECT_EQ(read_bytes(src("a.txt")), "mine");
  EXPECT_EQ(read_bytes(out("文档/a.txt")), "another program's");
}

// The time source is matched exactly, so "Modified" is unknown. It is looked at only when a tag
// needs a date: "month" fails the row, while "type" alone goes through with the same rule text.
TEST_F(OrganizeJob, UnknownTimeSourceFailsOnlyWithDateTags) {
  write_bytes(src("a.txt"), "a");
  auto rows = run({src()}, out(), {{"type", "month"}, "Modified"});
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ((*rows.value)[0].error, "未知时间来源");
  EXPECT_EQ((*rows.value)[0].target_path, "");
  // The facts are collected before the path is planned, so a row that fails in planning still has
  // its metadata.
  EXPECT_TRUE((*rows.value)[0].metadata);
  // The failed run left a.txt in src, which is why the same file can be used again here.
  rows = run({src()}, out(), {{"type"}, "Modified"});
  EXPECT_TRUE((*rows.value)[0].success);
}

TEST_F(OrganizeJob, LogLines) {
  write_bytes(src("a.txt"), "a");
  // The list below includes lines about single folders and files, so the level is set to debug
  // before the job starts.
  log::init("debug", "never");
  ::testing::internal::CaptureStderr();
  auto rows = run({src(), (t_ / "missing").string()}, out(), {{"type"}, "taken"});
  const std::string text = ::testing::internal::GetCapturedStderr();
  // Switched off before the first assertion, so a failure here does not leave later tests with
  // debug output.
  log::init("off", "never");
  ASSERT_TRUE(rows.ok());
  for (const std::string& line : {
           fmt::format(R"(开始文件整理: 2 个源目录 -> {}, 规则标签: ["type"])", out()),
           fmt::format("读取源目录: {}", src()),
           fmt::format("源目录 {}: 读取 1 个文件", src()),
           fmt::format("源目录不存在或不是目录: {}", (t_ / "missing").string()),
           std::string("文件整理共读取 1 个文件"),
           fmt::format("移动: {} -> {}", src("a.txt"), out("文档/a.txt")),
           std::string("文件整理完成: 成功 1, 失败 0, 总文件 1"),
       }) {
    // The module prefix and the line break are part of the search, so each text has to be the
    // complete message and not just a piece of one.
    EXPECT_NE(text.find("orvanta::organize] " + line + "\n"), std::string::npos) << line << "\n" << text;
  }
}

// Moving to another file system: /dev/shm against the temporary folder on disk.
class OrganizeAcrossVolumes : public OrganizeJob {
 protected:
  // Compares the device numbers of both roots. If they were equal a plain rename would do and the
  // copying would go untested. A fatal failure here keeps the test body from running.
  void SetUp() override {
    struct stat a {
    }, b{};
    ASSERT_TRUE(shm_.ok());
    ASSERT_EQ(::stat(t_.path().c_str(), &a), 0);
    ASSERT_EQ(::stat(shm_.path().c_str(), &b), 0);
    ASSERT_NE(a.st_dev, b.st_dev) << "the temporary folder must not be on /dev/shm";
  }
  TempDir shm_{"/dev/shm"};
};

TEST_F(OrganizeAcrossVolumes, ContentModeAndTimeArriveAndTheSourceGoes) {
  // The filler takes the file past 300,000 bytes, so a copy that loses its end shows in the
  // comparison of the contents.
  const std::string bytes = photo({"Canon", "EOS 5D", "2024:03:05 10:11:12", std::nullopt}) + std::string(300000, 'p');
  write_bytes(src("a.jpg"), bytes);
  // 0640 differs from the usual 0644 of a new file, so finding it at the target means that the
  // mode was carried over.
  ASSERT_EQ(::chmod(src("a.jpg").c_str(), 0640), 0);
  set_mtime(src("a.jpg"), kMay2023);
  // Sorted by file time although the photo has an EXIF date: 2023/05 comes from the time set
  // above, while "taken" would give 2024/03.
  auto rows = run({src()}, (shm_ / "out").string(), {{"year", "month"}, "modified"});
  ASSERT_TRUE(rows.ok()) << rows.error;
  ASSERT_TRUE((*rows.value)[0].success) << *(*rows.value)[0].error;
  const fs::path moved = shm_ / "out/2023/05/a.jpg";
  EXPECT_EQ(read_bytes(moved), bytes);
  struct stat st {};
  ASSERT_EQ(::stat(moved.c_str(), &st), 0);
  // st_mode also holds the file type, so only the permission bits are compared.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, kMay2023);
  EXPECT_FALSE(fs::exists(src("a.jpg")));
  // Organised again by modified date from there, it stays in May 2023.
  rows = run({(shm_ / "out").string()}, out(), {{"year", "month"}, "modified"});
  // A copy that did not keep the time would carry today's date and land in another folder on this
  // second move.
  EXPECT_EQ((*rows.value)[0].target_path, out("2023/05/a.jpg"));
}

// The large file does not fit and the small one does. The failure has to stay within its own row,
// leave the source whole and remove what was already written.
TEST_F(OrganizeAcrossVolumes, AFullDiskFailsTheRowAndLeavesTheSourceAndNoPartialFile) {
  orvanta::testing::SmallVolume small(2);
  std::optional<orvanta::testing::FileSizeCap> cap;
  if (!small.mounted()) {
    // No tmpfs could be mounted here: a file-size limit fails the write as a full disk would.
    std::cerr << "[   NOTE   ] mounting a tmpfs was refused; a file-size limit stands in for the full disk\n";
    // The limit of 1 MiB lies below the 3 MiB of big.mov and far above small.txt, so only the
    // large file fails.
    cap.emplace(1024 * 1024);
  }
  const std::string big(3 * 1024 * 1024, 'b');
  write_bytes(src("big.mov"), big);
  write_bytes(src("small.txt"), "small");
  auto rows = run({src()}, (small.path() / "out").string(), {{"type"}, "taken"});
  // Ends the limit right after the job, so it covers nothing but the moves.
  cap.reset();
  ASSERT_TRUE(rows.ok()) << rows.error;
  ASSERT_EQ(rows.value->size(), 2u);
  for (const auto& r : *rows.value) {
    // The rows come in listing order, so the large file is found by its path.
    if (r.source_path == src("big.mov")) {
      EXPECT_FALSE(r.success);
      // The system's error text depends on how the write failed: no space on a small volume, or a
      // file over the size limit.
      EXPECT_EQ(r.error, small.mounted() ? "移动文件失败: No space left on device" : "移动文件失败: File too large");
    } else {
      EXPECT_TRUE(r.success) << *r.error;
    }
  }
  EXPECT_EQ(read_bytes(src("big.mov")), big);
  EXPECT_EQ(contents(small.path() / "out"), (std::map<std::string, std::string>{{"文档/small.txt", "small"}}));
  // The folder was made before the copy began, so it stays behind empty.
  EXPECT_TRUE(fs::is_empty(small.path() / "out/视频"));  // no partial file under any name
}

}  // namespace
}  // namespace orvanta::organize
