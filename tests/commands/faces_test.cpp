// The face commands through the registry, on real photos with the shipped models: groups,
// faces.json written and reused, the busy texts in both directions, stop, the flags released,
// and the edits and the archive as the window calls them.
#include "commands/faces.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include "audit_log/log_test_support.h"
#include "faces/persons.h"
#include "image_util/image_util.h"
#include "image_util/jpeg_codec.h"
#include "image_util/resample.h"
#include "support/face_samples.h"
#include "support/photos.h"
#include "support/recording.h"
#include "support/temp_dir.h"
#include "tasks/ai_task.h"
#include "tasks/cancel.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using testing::Answer;
using testing::call;
using testing::error_text;
using testing::read_bytes;

class FaceCommands : public ::testing::Test {
 protected:
  void SetUp() override { register_faces_commands(registry); }

  fs::path persons() const { return dir / "data/orvanta/faces.json"; }
  // The array is created before the loop so that an empty folder list goes out as []. Without that
  // line the value would be null, which is a different argument.
  std::string paths_arg(const std::vector<fs::path>& folders) const {
    json j;
    j["paths"] = json::array();
    for (const auto& f : folders) j["paths"].push_back(f.string());
    return j.dump();
  }
  // A copy of a sample photo.
  fs::path sample(const std::string& name, const fs::path& to) const {
    // copy_file does not create folders, so the parent has to exist first. It also refuses an
    // existing target, so a test has to give each copy a path of its own.
    fs::create_directories(to.parent_path());
    fs::copy_file(testing::face_samples_dir() / name, to);
    return to;
  }
  // The same scene as another photo: shifted by 40 pixels, 90 % of the size, encoded anew.
  fs::path reframed(const std::string& name, const fs::path& to) const {
    auto img = image_util::open_image((testing::face_samples_dir() / name).string(), 8192);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(img.ok());
    auto rgb = image_util::to_rgb8(std::move(*img.value));
    auto cut = image_util::crop(rgb, 40, 40, rgb.width - 40, rgb.height - 40);
    // Multiplied before dividing, since these are whole numbers: 600 * 9 / 10 is 540, while 9 / 10
    // on its own would be 0.
    auto smaller = image_util::resize_exact(cut, cut.width * 9 / 10, cut.height * 9 / 10);
    auto bytes = image_util::encode_jpeg_rgb8(smaller);
    EXPECT_TRUE(bytes.has_value());
    fs::create_directories(to.parent_path());
    std::ofstream(to, std::ios::binary) << *bytes;
    return to;
  }

  // Must be declared before data_home, whose initialiser reads it; members are set up in the order
  // of declaration.
  testing::TempDir dir;
  // Points the data folder into the temporary one, so persons() is the faces.json the commands use
  // and the tests stay away from the user's own.
  testing::EnvGuard data_home{"XDG_DATA_HOME", (dir / "data").c_str()};
  Registry registry;
  testing::ScopedEvents events;
};

TEST_F(FaceCommands, NoImagesNoFacesNothingSaved) {
  // No folder, a missing folder, a folder without images: [] without any event.
  for (const auto& args : {std::string(R"({"paths":[]})"), paths_arg({dir / "missing"}), paths_arg({dir.path()})}) {
    SCOPED_TRACE(args);
    Answer a = call(registry, "face_cluster_async", args);
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.text, "[]");
  }
  // The recorder belongs to the fixture and collects over all three calls, so one event from any
  // of them would show here.
  EXPECT_TRUE(events->payloads("face-cluster-progress").empty());
  // Images without a face: one event per image, no final one, faces.json untouched.
  dir.write("data/orvanta/faces.json", "[\n  ]");
  // The odd line break inside the empty list is deliberate: a save that wrote an empty list again
  // would most likely format it differently, and the byte comparison below would notice.
  const std::string before = read_bytes(persons());
  dir.write("plain/a.jpg", testing::make_jpeg(64, 48, 1));
  dir.write("plain/b.jpg", testing::make_jpeg(80, 60, 2));
  dir.write("plain/broken.jpg", "not a picture");
  // A readable picture in a hidden folder. It must not be visited, which the event count below
  // proves.
  dir.write("plain/.hidden/c.jpg", testing::make_jpeg(64, 48, 3));
  Answer a = call(registry, "face_cluster_async", paths_arg({dir / "plain"}));
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, "[]");
  auto ev = events->payloads("face-cluster-progress");
  // Two plain pictures and the broken one. The unreadable file is counted like the others and does
  // not make the run fail; the hidden one is missing from the count.
  ASSERT_EQ(ev.size(), 3u);
  // The counter runs 0, 1, 2, so each event is sent before its image is finished. A last event
  // with processed 3 would belong to the final report, which is not sent when no face was found.
  for (std::size_t i = 0; i < ev.size(); ++i) EXPECT_EQ(json::parse(ev[i])["processed"], i);
  EXPECT_EQ(read_bytes(persons()), before);
  EXPECT_FALSE(ai_task_running());
}

TEST_F(FaceCommands, SamplePhotosGroupedIntoPersonsAndStored) {
  REQUIRE_FACE_SAMPLES();
  sample("sample1.jpg", dir / "photos/a/sample1.jpg");
  // A plain copy would only show that equal pixels give equal faces. The shifted, smaller and
  // newly encoded version requires the grouping to match the same people across different image
  // data.
  reframed("sample1.jpg", dir / "photos/b/again.jpg");
  sample("sample3.jpg", dir / "photos/a/sample3.jpg");
  Answer a = call(registry, "face_cluster_async", paths_arg({dir / "photos"}));
  ASSERT_TRUE(a.ok) << a.text;
  const json groups = json::parse(a.text);
  // Three women in two photos of one scene, three others in another photo.
  ASSERT_EQ(groups.size(), 6u) << a.text;
  std::size_t faces = 0;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const auto& group = groups[g];
    EXPECT_EQ(group["confirmed"], false);
    std::set<std::string> files;
    for (const auto& p : group["photos"]) {
      ++faces;
      files.insert(fs::path(p["path"].get<std::string>()).filename().string());
      for (const char* k : {"x", "y", "w", "h"}) {
        EXPECT_GE(p["crop"][k].get<double>(), 0.0);
        EXPECT_LE(p["crop"][k].get<double>(), 1.0);
      }
      // Two rounded numbers are added here, so the sum may pass 1 by a tiny amount. The margin
      // allows for that and for nothing visible.
      EXPECT_LE(p["crop"]["x"].get<double>() + p["crop"]["w"].get<double>(), 1.0 + 1e-6);
      EXPECT_LE(p["crop"]["y"].get<double>() + p["crop"]["h"].get<double>(), 1.0 + 1e-6);
    }
    // Relies on the larger groups coming first: the three people seen in both versions of sample1
    // take places 0 to 2, and the three from sample3 follow.
    if (g < 3) {
      EXPECT_EQ(files, (std::set<std::string>{"sample1.jpg", "again.jpg"})) << group.dump();
    } else {
      EXPECT_EQ(files, (std::set<std::string>{"sample3.jpg"})) << group.dump();
    }
  }
  // Three groups with two photos and three with one: 3 * 2 + 3 * 1 = 9.
  EXPECT_EQ(faces, 9u);
  auto stored = faces::load_persons(persons());
  ASSERT_EQ(stored.size(), 6u);
  std::set<std::string> names;
  for (const auto& p : stored) {
    names.insert(p.name);
    EXPECT_EQ(p.centroid.size(), 128u);
    EXPECT_EQ(p.id.size(), 36u);
  }
  // Compared as a set, so the numbering must run from 1 to 6 without gaps or repeats, but which
  // person gets which number is left open.
  EXPECT_EQ(names, (std::set<std::string>{"人物1", "人物2", "人物3", "人物4", "人物5", "人物6"}));
  auto ev = events->payloads("face-cluster-progress");
  // One event before each of the three photos and then the final one, which is sent here because
  // faces were found.
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(json::parse(ev.back()), json::parse(R"({"total":3,"processed":3,"current_item":null,"percentage":100.0})"));

  // A second run over one of the photos matches the stored persons: no new ones, counts grow.
  const std::string id = groups[0]["id"];
  // Takes a person from group 0, who also appears in photos/b, so the second run has to find her
  // again. The blanks around the name must go, and the rename must mark her as confirmed.
  auto renamed = call(registry, "rename_person", json{{"id", id}, {"newName", "  Ann  "}}.dump());
  ASSERT_TRUE(renamed.ok) << renamed.text;
  Answer again = call(registry, "face_cluster_async", paths_arg({dir / "photos/b"}));
  ASSERT_TRUE(again.ok) << again.text;
  const json second = json::parse(again.text);
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(second[0]["name"], "Ann");  // the confirmed person first
  EXPECT_EQ(second[0]["confirmed"], true);
  auto after = faces::load_persons(persons());
  EXPECT_EQ(after.size(), 6u);
  std::uint32_t total = 0;
  for (const auto& p : after) total += p.photo_count;
  // The first run counted 9 and the three faces of again.jpg add 3. The photo was already counted
  // in the first run, so counts go up with each run and are not worked out anew.
  EXPECT_EQ(total, 12u);

  // Merge and archive as the page would.
  auto merged = call(registry, "merge_persons", json{{"targetId", id}, {"sourceId", after[5].id}}.dump());
  // The source has to be someone other than the target, because merging a person with itself is
  // refused. One of the six disappears, so the answer lists five.
  ASSERT_TRUE(merged.ok) << merged.text;
  EXPECT_EQ(json::parse(merged.text).size(), 5u);
  // Built from the answer of the second run: three groups, each holding again.jpg. The same photo
  // is copied into three persons' folders, which gives a success_count of 3.
  json archive = {{"outputDir", (dir / "out").string()}, {"groups", json::array()}};
  for (const auto& g : second) {
    json paths = json::array();
    for (const auto& p : g["photos"]) paths.push_back(p["path"]);
    archive["groups"].push_back({{"name", g["name"]}, {"paths", paths}});
  }
  Answer copied = call(registry, "archive_by_person", archive.dump());
  ASSERT_TRUE(copied.ok) << copied.text;
  EXPECT_EQ(json::parse(copied.text)["success_count"], 3);
  EXPECT_TRUE(fs::exists(dir / "out/Ann/again.jpg"));
  EXPECT_FALSE(ai_task_running());
}

TEST_F(FaceCommands, BusyTextsInBothDirections) {
  REQUIRE_FACE_SAMPLES();
  sample("sample1.jpg", dir / "photos/sample1.jpg");
  {
    auto held = AiTaskGuard::try_acquire();  // a classification runs
    ASSERT_TRUE(held);
    EXPECT_EQ(error_text(call(registry, "face_cluster_async", paths_arg({dir / "photos"}))),
              "已有分类任务在运行，请等待完成或取消后重试");
  }
  {
    std::unique_lock edit(faces::PERSONS_LOCK);  // a rename or merge is under way
    Answer a;
    // Called from a second thread because this one owns PERSONS_LOCK, and trying a standard
    // non-recursive mutex again from the thread that holds it is undefined behaviour.
    std::thread t([&] { a = call(registry, "face_cluster_async", paths_arg({dir / "photos"})); });
    t.join();
    EXPECT_EQ(error_text(a), "正在更新人物记录，请稍后再试");
  }
  // Neither refusal may have written anything, and whatever a refused run had taken must be free
  // again. The successful call at the end depends on that.
  EXPECT_FALSE(fs::exists(persons()));
  EXPECT_FALSE(ai_task_running());
  // And the other way: the edits are refused while a clustering holds the lock (persons_test).
  EXPECT_TRUE(call(registry, "face_cluster_async", paths_arg({dir / "photos"})).ok);
}

TEST_F(FaceCommands, StopLeavesFacesJsonAndFlagsAlone) {
  REQUIRE_FACE_SAMPLES();
  // The remainder of i / 6 walks through six samples: i = 0 gives sample1, i = 5 gives sample6 and
  // i = 6 starts over. Forty photos keep the job busy long enough for the stop to reach it midway.
  for (int i = 0; i < 40; ++i)
    sample("sample" + std::to_string(1 + i % 6) + ".jpg", dir / ("many/" + std::to_string(i) + ".jpg"));
  dir.write("data/orvanta/faces.json", "[]");
  std::thread stopper([&] {
    // Waits for the second event so that the stop hits a job already at work. A cancellation sent
    // earlier could find no registered operation and have no effect.
    while (events->payloads("face-cluster-progress").size() < 2)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    cancel_running_operations(std::string("faces"));
  });
  Answer a = call(registry, "face_cluster_async", paths_arg({dir / "many"}));
  // Joined before any check, because destroying a thread that has not been joined ends the whole
  // process.
  stopper.join();
  EXPECT_EQ(error_text(a), "[CANCELLED] 用户已取消操作");
  EXPECT_EQ(read_bytes(persons()), "[]");
  EXPECT_FALSE(ai_task_running());
  // Taking the lock is the proof that the stopped job gave it back. It is released at once so that
  // later edits and clusterings are not refused.
  EXPECT_TRUE(faces::PERSONS_LOCK.try_lock());
  faces::PERSONS_LOCK.unlock();
}

TEST_F(FaceCommands, EditsAndArchiveArguments) {
  // A centroid of a single number is enough here: rename keeps it as it is and does not ask for
  // the 128 values a clustering stores.
  dir.write("data/orvanta/faces.json",
            R"([{"id":"a","name":"人物1","confirmed":false,"centroid":[1.0],"photo_count":1}])");
  Answer r = call(registry, "rename_person", R"({"id":"a","newName":" Bo "})");
  ASSERT_TRUE(r.ok);
  // The answer is the whole list after the edit, with the name trimmed and confirmed set. The
  // centroid must come back as 1.0 and not as 1.
  EXPECT_EQ(r.text, R"([{"id":"a","name":"Bo","confirmed":true,"centroid":[1.0],"photo_count":1}])");
  EXPECT_EQ(error_text(call(registry, "merge_persons", R"({"targetId":"a","sourceId":"a"})")), "不能合并同一个人");
  EXPECT_NE(error_text(call(registry, "rename_person", R"({"id":"a"})")).find("newName"), std::string::npos);
  // Both archive errors come from decoding the arguments, before the output folder is used: a
  // number in place of a group names the expected struct, and a group without paths names the
  // missing field.
  EXPECT_NE(
      error_text(call(registry, "archive_by_person", R"({"outputDir":"/x","groups":[1]})")).find("struct ArchiveGroup"),
      std::string::npos);
  EXPECT_NE(error_text(call(registry, "archive_by_person", R"({"outputDir":"/x","groups":[{"name":"a"}]})"))
                .find("missing field `paths`"),
            std::string::npos);
  // The folder is checked even though there is no group to copy, so a relative path is refused and
  // not passed over as an empty job.
  EXPECT_EQ(error_text(call(registry, "archive_by_person", R"({"outputDir":"rel","groups":[]})")),
            "非法目录（必须是绝对路径）: rel");
}

}  // namespace
}  // namespace orvanta
