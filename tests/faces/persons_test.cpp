// The persons store: the exact bytes of faces.json, strict reading, the damaged file kept
// aside, the two edits with their texts and the lock's busy texts.
#include "faces/persons.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "util/log.h"

#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace orvanta::faces {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::TempDir;

// Arguments follow the key order of faces.json, so the lists built here can be read side by side
// with the expected text.
Person person(std::string id, std::string name, bool confirmed, std::vector<float> c, std::uint32_t n) {
  return Person{std::move(id), std::move(name), confirmed, std::move(c), n};
}

TEST(PersonsFile, PrettyFormatByteForByte) {
  // One person has a filled centroid and the other an empty one, because the two are laid out
  // differently: one value per line against a bare [] on the key's own line. The quotes in the
  // second name must come out escaped.
  const std::vector<Person> list = {person("a-1", "人物1", false, {0.1f, -0.25f, 1.0f}, 3),
                                    person("b-2", "Ann \"A\"", true, {}, 0)};
  const std::string want =
      "[\n"
      "  {\n"
      "    \"id\": \"a-1\",\n"
      "    \"name\": \"人物1\",\n"
      "    \"confirmed\": false,\n"
      "    \"centroid\": [\n"
      "      0.1,\n"
      "      -0.25,\n"
      "      1.0\n"
      "    ],\n"
      "    \"photo_count\": 3\n"
      "  },\n"
      "  {\n"
      "    \"id\": \"b-2\",\n"
      "    \"name\": \"Ann \\\"A\\\"\",\n"
      "    \"confirmed\": true,\n"
      "    \"centroid\": [],\n"
      "    \"photo_count\": 0\n"
      "  }\n"
      "]";
  // The comparison covers the end of the text too: no newline follows the closing bracket.
  EXPECT_EQ(write_persons_pretty(list), want);
  EXPECT_EQ(write_persons_pretty({}), "[]");
  EXPECT_EQ(write_persons_compact(list),
            R"([{"id":"a-1","name":"人物1","confirmed":false,"centroid":[0.1,-0.25,1.0],"photo_count":3},)"
            R"({"id":"b-2","name":"Ann \"A\"","confirmed":true,"centroid":[],"photo_count":0}])");
  // Every 32-bit value reads back exactly from its shortest text.
  auto back = parse_persons(write_persons_pretty({person("x", "y", false, {0.1f, 1e-7f, 3.4028235e38f, 0.0863f}, 1)}));
  ASSERT_TRUE(back);
  // Compared with ==, not within a tolerance. 0.1 has no exact binary form and 3.4028235e38 is the
  // largest finite float, so one digit too few in the text would show here.
  EXPECT_EQ((*back)[0].centroid, (std::vector<float>{0.1f, 1e-7f, 3.4028235e38f, 0.0863f}));
}

TEST(PersonsFile, StrictReading) {
  struct Case {
    const char* text;
    bool parses;
  };
  // Most refused rows change a single thing in a valid record, so a failure points at one rule.
  // 4294967296 is 2^32, one past what the 32-bit photo_count can hold, and must be refused, not
  // wrapped to 0.
  const Case cases[] = {
      {R"([])", true},
      {R"([{"photo_count":1,"centroid":[1,0.5],"confirmed":true,"name":"n","id":"i"}])", true},  // any key order
      {R"([{"id":"i","name":"n","confirmed":true,"centroid":[],"photo_count":1,"extra":5}])", true},
      {R"([{"id":"i","name":"n","confirmed":true,"centroid":[]}])", false},                           // a key missing
      {R"([{"id":"i","id":"j","name":"n","confirmed":true,"centroid":[],"photo_count":1}])", false},  // twice
      {R"([{"id":1,"name":"n","confirmed":true,"centroid":[],"photo_count":1}])", false},
      {R"([{"id":"i","name":"n","confirmed":"yes","centroid":[],"photo_count":1}])", false},
      {R"([{"id":"i","name":"n","confirmed":true,"centroid":["a"],"photo_count":1}])", false},
      {R"([{"id":"i","name":"n","confirmed":true,"centroid":[],"photo_count":-1}])", false},
      {R"([{"id":"i","name":"n","confirmed":true,"centroid":[],"photo_count":1.5}])", false},
      {R"([{"id":"i","name":"n","confirmed":true,"centroid":[],"photo_count":4294967296}])", false},
      {R"({"id":"i"})", false},
      {"[", false},
      {"[\"\xff\"]", false},  // not UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_persons(c.text).has_value(), c.parses);
  }
}

TEST(PersonsFile, ExtraKeyDroppedOnSave) {
  TempDir dir;
  const fs::path file = dir / "orvanta/faces.json";
  dir.write("orvanta/faces.json", R"([{"id":"i","name":"n","confirmed":false,"centroid":[1],"photo_count":2,"x":1}])");
  auto persons = load_persons(file);
  ASSERT_EQ(persons.size(), 1u);
  ASSERT_TRUE(save_persons(persons, file).ok());
  // The expected text comes from the writer itself, whose exact bytes are pinned in
  // PrettyFormatByteForByte. The centroid read as the integer 1 is therefore stored as 1.0.
  EXPECT_EQ(read_bytes(file), write_persons_pretty({person("i", "n", false, {1.0f}, 2)}));
  EXPECT_EQ(read_bytes(file).find("\"x\""), std::string::npos);
}

TEST(PersonsFile, EmptyListSavedAsTwoCharacters) {
  TempDir dir;
  // Neither new nor deeper exists yet, so the save has to create the whole chain of folders.
  ASSERT_TRUE(save_persons({}, dir / "new/deeper/faces.json").ok());
  EXPECT_EQ(read_bytes(dir / "new/deeper/faces.json"), "[]");
}

TEST(PersonsFile, DamagedFileIsKeptAsideNeverOverwritten) {
  TempDir dir;
  const fs::path file = dir / "faces.json";
  // Cut off before the closing brackets: the person is still legible to a human, but the text no
  // longer parses.
  const std::string damaged = R"([{"id":"keep-me","name":"Ann","confirmed":true,"centroid":[0.6,0.8],"photo_count":7)";
  dir.write("faces.json", damaged);
  // Loading answers an empty list, just as for a file with no persons, so a caller cannot tell the
  // difference. That is why the save has to examine the old file itself before replacing it.
  EXPECT_TRUE(load_persons(file).empty());
  const std::vector<Person> fresh = {person("new", "人物1", false, {1.0f}, 1)};
  {
    orvanta::testing::LogCapture capture;
    // Warnings are let through for this one save only, and logging is off again before the capture
    // goes out of scope.
    log::init("warn", "never");
    ASSERT_TRUE(save_persons(fresh, file).ok());
    log::init("off", "never");
    // Only the fixed start of the new name is compared, since the rest varies from run to run.
    EXPECT_NE(capture.text().find("人物记录文件无法解析，已另存为 " + (dir / "faces.json.corrupt-").string()),
              std::string::npos)
        << capture.text();
  }
  EXPECT_EQ(read_bytes(file), write_persons_pretty(fresh));
  std::vector<fs::path> kept;
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (e.path().filename().string().rfind("faces.json.corrupt-", 0) == 0) kept.push_back(e.path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_bytes(kept[0]), damaged);
  // A second damaged file in the same second gets a name of its own.
  dir.write("faces.json", "garbage");
  ASSERT_TRUE(save_persons(fresh, file).ok());
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir.path()))
    n += e.path().filename().string().rfind("faces.json.corrupt-", 0) == 0;
  EXPECT_EQ(n, 2u);
  // A good file is simply replaced, nothing set aside.
  ASSERT_TRUE(save_persons({}, file).ok());
  n = 0;
  // Counts every entry in the folder: faces.json and the two files set aside make 3. A leftover
  // temporary file from one of the saves would also raise the number.
  for (auto it = fs::directory_iterator(dir.path()); it != fs::directory_iterator(); ++it) n += 1;
  EXPECT_EQ(n, 3u);
}

// GoogleTest creates the fixture anew for each test, so no test sees another's file. dir must be
// declared before file, whose initialiser uses it.
class PersonEdits : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path file = dir / "faces.json";
  void store(const std::vector<Person>& list) { ASSERT_TRUE(save_persons(list, file).ok()); }
};

TEST_F(PersonEdits, RenameTrimsConfirmsAndAnswersTheList) {
  store({person("p1", "人物1", false, {1.0f}, 1), person("p2", "人物2", false, {1.0f}, 2)});
  // U+3000 is the ideographic space, which a trim limited to ASCII blanks would leave in the name.
  auto r = rename_person("p2", " \u3000 Ann\t ", file);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ((*r.value)[1].name, "Ann");
  EXPECT_TRUE((*r.value)[1].confirmed);
  // The answered list must be what was stored, not merely a changed copy in memory.
  EXPECT_EQ(load_persons(file), *r.value);
}

TEST_F(PersonEdits, RefusalsLeaveTheFileByteForByte) {
  store({person("p1", "人物1", false, {1.0f}, 1)});
  const std::string before = read_bytes(file);
  struct Case {
    // Held as a function so that each edit runs inside the loop and the file is compared right
    // after it, which ties a stray write to its case.
    std::function<std::string()> call;
    const char* want;
  };
  // The rows with two faults fix the order of the checks. Merging x into x reports the same person
  // although x does not exist, and with x and y both unknown the target is reported before the
  // source.
  const Case cases[] = {
      {[&] { return rename_person("nope", "Ann", file).error; }, "人物不存在"},
      {[&] { return rename_person("p1", "  \u2003 ", file).error; }, "人物名称不能为空"},
      {[&] { return merge_persons("p1", "p1", file).error; }, "不能合并同一个人"},
      {[&] { return merge_persons("x", "x", file).error; }, "不能合并同一个人"},
      {[&] { return merge_persons("x", "y", file).error; }, "目标人物不存在"},
      {[&] { return merge_persons("p1", "y", file).error; }, "来源人物不存在"},
      {[&] { return merge_persons("y", "p1", file).error; }, "目标人物不存在"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.call(), c.want);
    EXPECT_EQ(read_bytes(file), before);
  }
  // A missing file: the same answers, nothing created.
  fs::remove(file);
  EXPECT_EQ(rename_person("p1", "Ann", file).error, "人物不存在");
  EXPECT_EQ(merge_persons("p1", "p2", file).error, "目标人物不存在");
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(PersonEdits, MergeWeighsByCounts) {
  // The uninvolved person stands first so that the target is not at index 0; an edit that always
  // took the first entry would be caught.
  store({person("a", "A", false, {1.0f, 0.0f}, 5), person("t", "T", false, {1.0f, 0.0f}, 3),
         person("s", "S", false, {0.0f, 1.0f}, 1)});
  auto r = merge_persons("t", "s", file);
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.value->size(), 2u);
  EXPECT_EQ((*r.value)[0].id, "a");
  const Person& t = (*r.value)[1];
  EXPECT_EQ(t.id, "t");
  EXPECT_EQ(t.photo_count, 4u);
  // Both were unconfirmed before, so the merge itself confirms the target.
  EXPECT_TRUE(t.confirmed);
  // (3 * (1, 0) + 1 * (0, 1)) / 4 = (0.75, 0.25), normalised.
  const float len = std::sqrt(0.75f * 0.75f + 0.25f * 0.25f);
  // The length is about 0.7906, giving roughly (0.9487, 0.3162). EXPECT_FLOAT_EQ leaves room for
  // rounding when the steps are done in another order.
  EXPECT_FLOAT_EQ(t.centroid[0], 0.75f / len);
  EXPECT_FLOAT_EQ(t.centroid[1], 0.25f / len);
  EXPECT_EQ(load_persons(file), *r.value);
}

TEST_F(PersonEdits, MergeOfZeroCountsKeepsTheDirection) {
  // With both counts 0 a weighted mean would divide by zero and yield NaN. The target's own
  // centroid is expected instead, scaled by the root of 9 + 16 + 25 = 50; the source, of another
  // length, adds nothing.
  store({person("t", "T", false, {3.0f, 4.0f, 5.0f}, 0), person("s", "S", false, {0.0f, 1.0f}, 0)});
  auto r = merge_persons("t", "s", file);
  ASSERT_TRUE(r.ok()) << r.error;
  const Person& t = (*r.value)[0];
  EXPECT_EQ(t.photo_count, 0u);
  const float len = std::sqrt(50.0f);
  EXPECT_EQ(t.centroid, (std::vector<float>{3.0f / len, 4.0f / len, 5.0f / len}));
}

TEST_F(PersonEdits, BusyWhileTheLockIsHeldElsewhere) {
  store({person("p1", "人物1", false, {1.0f}, 1), person("p2", "人物2", false, {1.0f}, 1)});
  const std::string before = read_bytes(file);
  std::unique_lock held(PERSONS_LOCK);
  std::string renamed, merged, blank;
  // The edits come from a second thread because a standard mutex must not be tried again by the
  // thread that owns it.
  std::thread other([&] {
    renamed = rename_person("p1", "Ann", file).error;
    merged = merge_persons("p1", "p2", file).error;
    blank = rename_person("p1", " ", file).error;  // the name check comes before the lock
  });
  // The lock is still held here, so an edit that waited for it instead of answering busy would
  // hang the test at this join.
  other.join();
  EXPECT_EQ(renamed, "人脸聚类进行中，请等待完成后再修改人物");
  EXPECT_EQ(merged, "人脸聚类进行中，请等待完成后再合并人物");
  EXPECT_EQ(blank, "人物名称不能为空");
  // Must come before the rename below, which takes the lock on this same thread.
  held.unlock();
  EXPECT_EQ(read_bytes(file), before);
  // Released on every path: the edits work again.
  EXPECT_TRUE(rename_person("p1", "Ann", file).ok());
  EXPECT_TRUE(PERSONS_LOCK.try_lock());
  // The lock is shared by the whole process; left locked, it would make later edits answer busy.
  PERSONS_LOCK.unlock();
}

TEST(PersonsFile, FailedSaveReleasesTheLock) {
  TempDir dir;
  // A regular file where the parent folder belongs makes creating the folder fail whatever rights
  // the user has, which a read-only folder would not do for root.
  dir.write("blocker", "a file where the data folder should be");
  auto r = rename_person("p1", "Ann", dir / "blocker/faces.json");  // reads no persons
  EXPECT_EQ(r.error, "人物不存在");
  auto saved = save_persons({}, dir / "blocker/faces.json");
  // Only the start is compared, since the text after it depends on the failure.
  EXPECT_EQ(saved.error.rfind("创建数据目录失败: ", 0), 0u) << saved.error;
  EXPECT_TRUE(PERSONS_LOCK.try_lock());
  PERSONS_LOCK.unlock();
}

}  // namespace
}  // namespace orvanta::faces
