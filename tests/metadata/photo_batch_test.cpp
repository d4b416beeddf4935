#include "metadata/photo_batch.h"

#include <gtest/gtest.h>

#include "support/photos.h"

namespace orvanta::metadata {
namespace {

using orvanta::testing::TempDir;
using orvanta::testing::write_bytes;

TEST(PlanOutputPaths, NamesAreUniqueInTheBatchAndInTheFolder) {
  TempDir t;
  const std::string out = (t / "out").string();
  std::filesystem::create_directories(out);
  write_bytes(t / "out/x.jpg", "a");
  write_bytes(t / "out/x_1.jpg", "b");
  write_bytes(t / "out/Readme", "c");
  const std::vector<std::string> sources = {
      "/A/x.jpg",         // x.jpg and x_1.jpg exist
      "/B/y.jpg",
      "/C/Y.JPG",         // y.jpg is claimed in this batch, whatever the case
      "/D/archive.tar.gz",
      "/E/archive.tar.gz",
      "/F/.hidden",
      "/G/.hidden",
      "/H/README",
      "/I/Readme",        // exists in the folder as written
      "/J/Ä.jpg",
      "/K/ä.JPG",         // full Unicode lower-casing
      "/L/İ.jpg",
      "/M/i̇.jpg",         // "İ" lower-cases to "i" + combining dot
      "/N/..",
      "/",
      "/B/y.jpg",         // the same source again
  };
  const std::vector<std::string> want = {
      "x_2.jpg", "y.jpg", "Y_1.JPG", "archive.tar.gz", "archive.tar_1.gz", ".hidden", ".hidden_1", "README",
      "Readme_1", "Ä.jpg", "ä_1.JPG", "İ.jpg", "i̇_1.jpg", "unknown", "unknown_1", "y_2.jpg"};
  const auto plan = plan_output_paths(sources, out);
  ASSERT_EQ(plan.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(plan[i].target.value_or("<skip>"), out + "/" + want[i]) << sources[i];
  }
  // A folder given with a trailing separator gets none added.
  EXPECT_EQ(plan_output_paths({"/A/z.jpg"}, out + "/")[0].target, out + "/z.jpg");
}

TEST(PlanOutputPaths, ManyFilesOfOneName) {
  TempDir t;
  const std::string out = t.path().string();
  write_bytes(t / "IMG_0001_3.JPG", "exists");
  std::vector<std::string> sources;
  for (int i = 0; i < 400; ++i) sources.push_back("/cam" + std::to_string(i % 7) + (i % 2 ? "/IMG_0001.JPG" : "/img_0001.jpg"));
  const auto plan = plan_output_paths(sources, out);
  std::unordered_set<std::string> lower;
  for (const auto& e : plan) {
    ASSERT_TRUE(e.target.has_value());
    std::string l = *e.target;
    for (auto& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(lower.insert(l).second) << *e.target;
  }
  EXPECT_EQ(plan[0].target, out + "/img_0001.jpg");
  EXPECT_EQ(plan[1].target, out + "/IMG_0001_1.JPG");
  EXPECT_EQ(plan[2].target, out + "/img_0001_2.jpg");
  EXPECT_EQ(plan[3].target, out + "/IMG_0001_4.JPG");  // _3 exists; _2 is claimed in lower case
  // The folder test follows the file system's case rule: img_0001_3.jpg is free here.
  EXPECT_EQ(plan[4].target, out + "/img_0001_3.jpg");
  // The same names as probing every suffix from 1 for every file.
  std::unordered_set<std::string> claimed;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    std::string name = std::filesystem::path(sources[i]).filename().string();
    const std::string stem = name.substr(0, name.rfind('.')), ext = name.substr(name.rfind('.'));
    for (int n = 1; is_name_taken(claimed, out, name); ++n) name = stem + "_" + std::to_string(n) + ext;
    std::string l = name;
    for (auto& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    claimed.insert(l);
    ASSERT_EQ(plan[i].target, out + "/" + name) << i;
  }
}

TEST(PlanOutputPaths, TheSourceFolderItselfIsSkipped) {
  struct Case {
    const char* source;
    const char* out;
    bool skipped;
  } cases[] = {
      {"/a/b/x.jpg", "/a/b", true},     {"/a/b/x.jpg", "/a/b/", true},  {"/a/b/x.jpg", "/a/./b//", true},
      {"/a//b/./x.jpg", "/a/b", true},  {"/a/b/x.jpg", "/a/B", false},  {"/a/b/x.jpg", "/a/b/c", false},
      {"/a/b/x.jpg", "/a", false},      {"/x.jpg", "/", true},          {"/a/b/x.jpg", "/a/c/../b", false},
  };
  for (const auto& c : cases) {
    const auto plan = plan_output_paths({c.source}, c.out);
    EXPECT_EQ(!plan[0].target.has_value(), c.skipped) << c.source << " into " << c.out;
  }
}

TEST(PlanOutputPaths, AnOutputFolderSpelledDifferentlyNeverOverwritesTheSource) {
  TempDir t;
  std::filesystem::create_directories(t / "photos");
  write_bytes(t / "photos/IMG.jpg", "original");
  std::filesystem::create_directory_symlink(t / "photos", t / "alias");
  for (const std::string& out : std::vector<std::string>{(t / "alias").string(), (t / "photos/../photos").string()}) {
    const auto plan = plan_output_paths({(t / "photos/IMG.jpg").string()}, out);
    EXPECT_EQ(plan[0].target, out + "/IMG_1.jpg");
  }
}

// A file whose operation throws (running out of memory on a hostile file) is one error row;
// the other files are written and answered, and the batch ends normally.
TEST(ProcessImageBatch, AThrowingFileIsOneErrorRow) {
  TempDir t;
  const std::string out = (t / "out").string();
  BatchJob job;
  job.start_line = "test batch";
  job.event = "test-progress";
  job.operation = [](const std::filesystem::path& source, const std::filesystem::path& target) -> Status {
    if (source.filename() == "bad.jpg") throw std::bad_alloc();
    if (source.filename() == "odd.jpg") throw 42;
    write_bytes(target, "copy");
    return Status::success();
  };
  CancelToken token("fix-date");
  auto r = process_image_batch({"/in/a.jpg", "/in/bad.jpg", "/in/odd.jpg", "/in/b.jpg"}, out, job, token);
  ASSERT_TRUE(r.ok()) << r.error;
  const auto& rows = *r.value;
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_TRUE(rows[0].success);
  EXPECT_FALSE(rows[1].success);
  EXPECT_EQ(rows[1].error, "处理异常: std::bad_alloc");
  EXPECT_EQ(rows[1].target_path, out + "/bad.jpg");
  EXPECT_EQ(rows[2].error, "处理异常: unknown error");
  EXPECT_TRUE(rows[3].success);
  EXPECT_TRUE(std::filesystem::exists(out + "/a.jpg"));
  EXPECT_TRUE(std::filesystem::exists(out + "/b.jpg"));
  EXPECT_FALSE(std::filesystem::exists(out + "/bad.jpg"));
}

}  // namespace
}  // namespace orvanta::metadata
