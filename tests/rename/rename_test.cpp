/*
 * Renders file names from templates and renames batches of real files with them. The table tests
 * call exact_size and render_file_name directly. The job tests call batch_rename, mostly through
 * RenameJob::run(), which supplies the target folder, the cancel token and the geocoder. The
 * running index links the rows of one batch: files are handled in the given order, and only a
 * success advances it.
 */
#include "rename/rename.h"

#include <gtest/gtest.h>

#include "support/file_moves.h"
#include "support/recording.h"
#include "util/file_helpers.h"

namespace orvanta::rename {
namespace {

using orvanta::testing::contents;
using orvanta::testing::photo;
using orvanta::testing::read_bytes;
using orvanta::testing::ScopedEvents;
using orvanta::testing::set_mtime;
using orvanta::testing::TempDir;
using orvanta::testing::ZoneGuard;

constexpr time_t kJan15 = 1705329000;  // 2024-01-15 14:30:00 UTC

void write_bytes(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  orvanta::testing::write_bytes(p, bytes);
}

// Short forms for the two kinds of template part: a tag is replaced by a fact, a separator is
// copied as text.
TemplatePart tag(const char* v) { return {"tag", v}; }
TemplatePart sep(const char* v) { return {"separator", v}; }

// Below 1024 the bytes are shown whole, above that with two decimals. The unit is chosen before
// rounding, so 1048575 bytes, just under 1 MB, read 1024.00 KB. TB is the largest unit: 2^50 bytes
// give 1024.00 TB and the largest 64-bit value 16777216.00 TB.
TEST(ExactSize, Table) {
  struct Case {
    std::uint64_t size;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {512, "512 B"},
      {1023, "1023 B"},
      {1024, "1.00 KB"},
      {1536, "1.50 KB"},
      {1048575, "1024.00 KB"},
      {1048576, "1.00 MB"},
      {3489660928, "3.25 GB"},
      {1ull << 40, "1.00 TB"},
      {1ull << 50, "1024.00 TB"},
      {~0ull, "16777216.00 TB"},
  };
  for (const auto& c : cases) EXPECT_EQ(exact_size(c.size), c.text) << c.size;
}

// Leaves EXIF and place unset, so tests that need them add them to a copy.
organize::FileFacts facts_of(time_t modified, std::uint64_t size) {
  organize::FileFacts f;
  f.stat.modified = {modified, 0};
  f.stat.size = size;
  return f;
}

// Unlike folder levels, a missing place tag is written out for a photo, for example 未知省份. For a
// document the camera and place tags become empty and only the separators remain.
TEST(RenderFileName, TagsAndTheirFallbacks) {
  ZoneGuard utc("UTC");
  organize::FileFacts plain = facts_of(kJan15, 1536);
  // Keeps the file time of January 2024 next to an EXIF date of June 2023, so the expected name
  // shows which source was used.
  organize::FileFacts shot = plain;
  shot.exif = metadata::ExifSummary{};
  shot.exif->camera_make = "Canon";
  shot.exif->camera_model = "EOS 5D";
  shot.exif->date_taken = "2023-06-15 09:08:07";
  shot.place = geocode::GeoLocation{28.6, 115.9, "江西", "南昌市", "西湖区", std::string("南昌")};
  // An empty make stays empty here and gives "_EOS 5D". A make that was not read at all gives
  // 未知品牌.
  organize::FileFacts blank = shot;  // known but empty
  blank.exif->camera_make = "";
  blank.place->place = "";
  organize::FileFacts old = facts_of(-5, 10);  // before 1970

  struct Case {
    const char* path;
    std::vector<TemplatePart> parts;
    const char* source;
    const organize::FileFacts* facts;
    // Padded to three digits but not cut: 42 gives 042, while 1234 stays as it is.
    std::uint32_t index;
    // Without the extension, which the batch job adds. Characters that cannot be in a file name
    // become underscores: "|" turns into "_" and "../" into "__".
    std::string want;
  } cases[] = {
      {"/s/IMG_1.jpg", {tag("date"), sep("_"), tag("index")}, "modified", &plain, 1, "20240115_001"},
      {"/s/IMG_1.jpg", {tag("date"), sep("_"), tag("time")}, "taken", &shot, 1, "20230615_090807"},
      {"/s/IMG_1.jpg", {tag("year"), sep("-"), tag("month"), sep("-"), tag("day")}, "taken", &shot, 1, "2023-06-15"},
      {"/s/a.txt", {tag("date"), sep(" "), tag("time")}, "modified", &old, 1, "未知日期 未知时间"},
      {"/s/a.txt", {tag("year"), tag("month"), tag("day")}, "modified", &old, 1, "未知年份未知月份未知日期"},
      {"/s/a.txt", {tag("date"), sep("_"), tag("name")}, "Modified", &plain, 1, "_a"},  // time tags drop out
      {"/s/IMG_1.JPG",
       {tag("type"), sep("-"), tag("name"), sep("."), tag("ext")},
       "taken",
       &plain,
       1,
       "图片-IMG_1.JPG"},
      {"/s/README", {tag("name"), sep("_"), tag("ext")}, "taken", &plain, 1, "README_"},
      {"/s/a.jpg", {tag("index")}, "taken", &plain, 42, "042"},
      {"/s/a.jpg", {tag("index")}, "taken", &plain, 1234, "1234"},
      {"/s/a.jpg", {tag("index")}, "taken", &plain, 4294967295u, "4294967295"},
      {"/s/a.jpg", {tag("index")}, "taken", &plain, 0, "000"},
      {"/s/a.jpg", {tag("size"), sep(" "), tag("exact_size")}, "taken", &plain, 1, "1KB-10KB 1.50 KB"},
      {"/s/a.jpg", {tag("make"), sep("_"), tag("model")}, "taken", &shot, 1, "Canon_EOS 5D"},
      {"/s/a.jpg", {tag("make"), sep("_"), tag("model")}, "taken", &plain, 1, "未知品牌_未知型号"},
      {"/s/a.jpg", {tag("make"), sep("_"), tag("model")}, "taken", &blank, 1, "_EOS 5D"},
      {"/s/clip.mp4", {tag("make"), sep("_"), tag("province")}, "taken", &shot, 1, "Canon_未知省份"},
      {"/s/clip.mp4", {tag("make")}, "taken", &plain, 1, "未知品牌"},
      {"/s/doc.pdf", {tag("make"), sep("_"), tag("province")}, "taken", &shot, 1, "_"},
      {"/s/a.txt", {sep("x"), tag("make"), sep("_"), tag("model"), sep("_")}, "taken", &plain, 1, "x__"},
      {"/s/a.jpg",
       {tag("province"), tag("city"), tag("district"), tag("place")},
       "taken",
       &shot,
       1,
       "江西南昌市西湖区南昌"},
      {"/s/a.jpg",
       {tag("province"), sep("|"), tag("city"), sep("|"), tag("district"), sep("|"), tag("place")},
       "taken",
       &plain,
       1,
       "未知省份_未知城市_未知区县_未知地点"},
      {"/s/a.jpg", {tag("place"), sep("+")}, "taken", &blank, 1, "+"},
      {"/s/a.jpg", {{"Tag", "date"}, {"Separator", "_"}, tag("Date"), tag("colour")}, "taken", &plain, 1, "a"},
      {"/s/a.txt", {tag("make")}, "taken", &plain, 1, "a"},  // nothing: the current stem
      {"/s/a.jpg", {sep("../"), tag("make")}, "taken", &shot, 1, "__Canon"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + std::string(" -> ") + c.want);
    // The start index in the rule is 1 throughout; the number shown comes from the separate index
    // argument.
    const RenameRule rule{c.parts, c.source, 1};
    const fs::path p(c.path);
    // The stem is used when the template renders to nothing, as with a lone make tag on a.txt.
    // Part kinds and tag names match only in lower case, so the row with "Tag" and "Date" ends
    // there as well.
    EXPECT_EQ(render_file_name(file_stem(p.filename().string()), *c.facts, rule, c.index, p), c.want);
  }
}

// Holds the temporary folder, zone, token and geocoder for the batch tests. Unlike a folder
// listing, the list of paths has a fixed order, so rows can be checked by position.
class RenameJob : public ::testing::Test {
 protected:
  Result<std::vector<RenameResult>> run(const std::vector<std::string>& paths, const RenameRule& rule,
                                        const RenameOptions& extra = {}) {
    // A copy, so hooks set by a test are kept while the geocoder is filled in. The cell stays
    // owned by places_.
    RenameOptions o = extra;
    o.geocoder = places_.get();
    return batch_rename(paths, out(), rule, token_, o);
  }
  std::string src(const char* rel) const { return (t_ / "src" / rel).string(); }
  std::string out(const char* rel = nullptr) const { return (rel ? t_ / "out" / rel : t_ / "out").string(); }
  // Writes a file, sets its time to 15 January 2024 and returns its path, so the call can stand
  // directly in a list of paths. With date_index_ the first such file becomes 20240115_001.
  std::string dated(const char* rel, const std::string& bytes) const {
    write_bytes(src(rel), bytes);
    set_mtime(src(rel), kJan15);
    return src(rel);
  }

  ZoneGuard utc_{"UTC"};
  TempDir t_;
  CancelToken token_{"rename"};
  std::unique_ptr<geocode::GeocoderCell> places_ = orvanta::testing::sample_places();
  const RenameRule date_index_{{tag("date"), sep("_"), tag("index")}, "modified", 1};
};

// Three files give four events, one before each file and one at the end. The percentages are not
// rounded: 1 of 3 is 33.33333333333333.
TEST_F(RenameJob, DateAndIndexNumberTheFilesInOrder) {
  const std::vector<std::string> paths = {dated("a.jpg", "a"), dated("b.jpg", "b"), dated("c.jpg", "c")};
  ScopedEvents events;
  auto rows = run(paths, date_index_);
  ASSERT_TRUE(rows.ok()) << rows.error;
  const char* names[] = {"20240115_001.jpg", "20240115_002.jpg", "20240115_003.jpg"};
  std::string want_json = "[";
  // The expected JSON is put together as one string, which checks the order of the rows and of the
  // keys along with the values.
  for (std::size_t i = 0; i < 3; ++i) {
    want_json +=
        fmt::format(R"({}{{"source_path":"{}","new_name":"{}","target_path":"{}","success":true,"error":null}})",
                    i ? "," : "", paths[i], names[i], out(names[i]));
  }
  EXPECT_EQ(to_compact(to_json(*rows.value)), want_json + "]");
  EXPECT_EQ(contents(out()), (std::map<std::string, std::string>{{names[0], "a"}, {names[1], "b"}, {names[2], "c"}}));
  EXPECT_EQ(events->payloads("rename-progress"),
            (std::vector<std::string>{
                R"({"total":3,"processed":0,"current_item":"a.jpg","percentage":0.0})",
                R"({"total":3,"processed":1,"current_item":"b.jpg","percentage":33.33333333333333})",
                R"({"total":3,"processed":2,"current_item":"c.jpg","percentage":66.66666666666666})",
                R"({"total":3,"processed":3,"current_item":null,"percentage":100.0})",
            }));
}

// The gap is in the middle of the list, and the third file still gets 002, so a failed row leaves
// no hole in the numbering.
TEST_F(RenameJob, AMissingFileUsesNoNumber) {
  const std::vector<std::string> paths = {dated("a.jpg", "a"), src("gone.jpg"), dated("c.jpg", "c")};
  auto rows = run(paths, date_index_);
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(to_compact(to_json((*rows.value)[1])),
            fmt::format(R"({{"source_path":"{}","new_name":"","target_path":"","success":false,)"
                        R"("error":"源文件不存在"}})",
                        paths[1]));
  EXPECT_EQ((*rows.value)[2].new_name, "20240115_002.jpg");
}

// The index is an unsigned 32-bit number, so the one after 4294967295 is 0, printed as 000. The
// batch goes on and does not fail.
TEST_F(RenameJob, TheIndexWrapsAfterTheLargestNumber) {
  auto rows = run({dated("a.jpg", "a"), dated("b.jpg", "b")}, {{tag("index")}, "modified", 4294967295u});
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ((*rows.value)[0].new_name, "4294967295.jpg");
  EXPECT_EQ((*rows.value)[1].new_name, "000.jpg");
}

// 001.jpg renders to its own name. Treated as an ordinary clash it would become 001_1.jpg; here it
// counts as done, so x.jpg gets 002.
TEST_F(RenameJob, TheSamePathIsASuccessWithoutAMoveAndAdvancesTheIndex) {
  write_bytes(out("001.jpg"), "here");
  write_bytes(out("x.jpg"), "x");
  fs::create_directory_symlink(out(), t_ / "link");
  auto rows = run({out("001.jpg"), out("x.jpg")}, {{tag("index")}, "modified", 1});
  ASSERT_TRUE(rows.ok());
  EXPECT_TRUE((*rows.value)[0].success);
  EXPECT_EQ((*rows.value)[0].target_path, out("001.jpg"));
  EXPECT_EQ((*rows.value)[1].new_name, "002.jpg");
  EXPECT_EQ(contents(out()), (std::map<std::string, std::string>{{"001.jpg", "here"}, {"002.jpg", "x"}}));
  // The same folder named through a link: still the file's own name, untouched.
  RenameOptions o;
  o.geocoder = places_.get();
  // The source is spelled through the link and the target is not, so comparing the strings would
  // miss that they are the same file.
  rows = batch_rename({(t_ / "link/001.jpg").string()}, out(), {{tag("name")}, "modified", 1}, token_, o);
  EXPECT_TRUE((*rows.value)[0].success);
  EXPECT_EQ((*rows.value)[0].new_name, "001.jpg");
  EXPECT_EQ(contents(out()).size(), 2u);
}

// After the first rename the source is gone, so the second row fails as missing.
TEST_F(RenameJob, AFileGivenTwiceIsRenamedAndCountedOnce) {
  const std::string a = dated("a.jpg", "a");
  auto rows = run({a, a}, date_index_);
  ASSERT_TRUE(rows.ok());
  EXPECT_TRUE((*rows.value)[0].success);
  EXPECT_EQ((*rows.value)[1].error, "源文件不存在");
  // A file already in place given twice: one success, the second a skipped row.
  rows = run({out("20240115_001.jpg"), out("20240115_001.jpg")}, date_index_);
  // Here nothing was moved, so the file still exists when its second mention comes up. It has to
  // be recognised as a repeat, or it would count as a second success.
  EXPECT_TRUE((*rows.value)[0].success);
  EXPECT_FALSE((*rows.value)[1].success);
  EXPECT_EQ((*rows.value)[1].error, "源文件重复，已跳过");
  EXPECT_EQ(contents(out()), (std::map<std::string, std::string>{{"20240115_001.jpg", "a"}}));
}

// The first file has already taken a.jpg when the second is planned, so the second gets a_1.jpg.
TEST_F(RenameJob, SameNamesGetTheNextFreeSuffix) {
  auto rows = run({dated("1/a.jpg", "1"), dated("2/a.jpg", "2")}, {{tag("name")}, "modified", 1});
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ((*rows.value)[1].new_name, "a_1.jpg");
}

// The first move finds its name taken by another program. The row keeps the planned name, and both
// files keep their contents.
TEST_F(RenameJob, ANameTakenBeforeTheMoveFailsTheRowAndKeepsTheIndex) {
  RenameOptions o;
  bool first = true;
  o.before_move = [&](const fs::path&, const fs::path& target) {
    // exchange gives true only on the first call, so the second file meets no new clash from the
    // hook.
    if (std::exchange(first, false)) write_bytes(target, "another program's");
  };
  auto rows = run({dated("a.jpg", "a"), dated("b.jpg", "b")}, date_index_, o);
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ((*rows.value)[0].error, "移动文件失败: 目标文件已存在: " + out("20240115_001.jpg"));
  EXPECT_EQ((*rows.value)[0].new_name, "20240115_001.jpg");
  // The index is still 1, so the same name is rendered again. It now exists, hence the suffix _1.
  EXPECT_EQ((*rows.value)[1].new_name, "20240115_001_1.jpg");  // the number was not used up
  EXPECT_EQ(read_bytes(src("a.jpg")), "a");
  EXPECT_EQ(read_bytes(out("20240115_001.jpg")), "another program's");
}

// 120 characters of 3 bytes make 360 bytes. The extension takes 5 of the 255, leaving 250, and 83
// whole characters fill 249 of them. The name ends up with 254 bytes, because an 84th character
// would have to be split.
TEST_F(RenameJob, LongNamesAreCutToTheNameLimitKeepingTheExtension) {
  std::string long_text;
  for (int i = 0; i < 120; ++i) long_text += "猫";
  write_bytes(src("a.jpeg"), "a");
  auto rows = run({src("a.jpeg")}, {{{"separator", long_text}}, "modified", 1});
  ASSERT_TRUE(rows.ok());
  ASSERT_TRUE((*rows.value)[0].success) << *(*rows.value)[0].error;
  const std::string& name = (*rows.value)[0].new_name;
  EXPECT_LE(name.size(), 255u);
  EXPECT_EQ(name, long_text.substr(0, 249) + ".jpeg");  // 83 whole characters, 249 bytes
  EXPECT_TRUE(fs::exists(out(name.c_str())));
}

// No files is not an error: the target folder is still made and the final event reports 100.0 for
// a total of 0.
TEST_F(RenameJob, AnEmptyListMakesTheFolderAndSendsTheFinalEvent) {
  ScopedEvents events;
  auto rows = run({}, date_index_);
  ASSERT_TRUE(rows.ok());
  EXPECT_TRUE(rows.value->empty());
  EXPECT_TRUE(fs::is_directory(out()));
  EXPECT_EQ(events->payloads("rename-progress"),
            std::vector<std::string>{R"({"total":0,"processed":0,"current_item":null,"percentage":100.0})"});
}

TEST_F(RenameJob, StopKeepsTheRenamedFiles) {
  const std::vector<std::string> paths = {dated("a.jpg", "a"), dated("b.jpg", "b")};
  // Counts every event it receives. The second one comes after a.jpg was renamed and before b.jpg
  // is handled, so the stop leaves b.jpg in its place.
  struct CancelOnSecond : EventSink {
    CancelToken* token;
    int n = 0;
    void emit(std::string_view, const std::string&) override {
      if (++n == 2) token->cancel();
    }
  };
  auto sink = std::make_shared<CancelOnSecond>();
  sink->token = &token_;
  set_event_sink(sink);
  auto rows = run(paths, date_index_);
  // Taken away right after the run, so the sink no longer receives events or holds its pointer to
  // the fixture's token.
  set_event_sink(nullptr);
  EXPECT_EQ(rows.error, "[CANCELLED] 用户已取消操作");
  EXPECT_EQ(contents(out()), (std::map<std::string, std::string>{{"20240115_001.jpg", "a"}}));
  EXPECT_EQ(read_bytes(src("b.jpg")), "b");
}

// Goes the whole way from the bytes of a photo to the name: the camera and the date are read from
// EXIF, and the city is looked up from the position.
TEST_F(RenameJob, PhotosByCameraAndPlace) {
  write_bytes(src("p.jpg"), photo({"Canon", "EOS 5D", "2024:03:05 10:11:12", std::pair{28.6567, 115.877}}));
  // Built with empty camera texts and no position, so the unknown names appear while the date is
  // still taken from EXIF.
  write_bytes(src("q.jpg"), photo({"", "", "2024:03:05 10:11:12", std::nullopt}));
  auto rows = run({src("p.jpg"), src("q.jpg")},
                  {{tag("make"), sep("_"), tag("city"), sep("_"), tag("date"), sep("_"), tag("time")}, "taken", 1});
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ((*rows.value)[0].new_name, "Canon_南昌市_20240305_101112.jpg");
  EXPECT_EQ((*rows.value)[1].new_name, "未知品牌_未知城市_20240305_101112.jpg");
}

}  // namespace
}  // namespace orvanta::rename
