#include "metadata/photo_batch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "support/photos.h"

namespace orvanta::metadata {
namespace {

using orvanta::testing::make_jpeg;
using orvanta::testing::read_bytes;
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
      "/A/x.jpg",  // x.jpg and x_1.jpg exist
      "/B/y.jpg",
      "/C/Y.JPG",  // y.jpg is claimed in this batch, whatever the case
      "/D/archive.tar.gz",
      "/E/archive.tar.gz",
      "/F/.hidden",
      "/G/.hidden",
      "/H/README",
      "/I/Readme",  // exists in the folder as written
      "/J/Ä.jpg",
      "/K/ä.JPG",  // full Unicode lower-casing
      "/L/İ.jpg",
      "/M/i̇.jpg",  // "İ" lower-cases to "i" + combining dot
      "/N/..",
      "/",
      "/B/y.jpg",  // the same source again
  };
  const std::vector<std::string> want = {
      "x_2.jpg",  "y.jpg", "Y_1.JPG", "archive.tar.gz", "archive.tar_1.gz", ".hidden", ".hidden_1", "README",
      "Readme_1", "Ä.jpg", "ä_1.JPG", "İ.jpg",          "i̇_1.jpg",          "unknown", "unknown_1", "y_2.jpg"};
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
  for (int i = 0; i < 400; ++i)
    sources.push_back("/cam" + std::to_string(i % 7) + (i % 2 ? "/IMG_0001.JPG" : "/img_0001.jpg"));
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
      {"/a/b/x.jpg", "/a/b", true},    {"/a/b/x.jpg", "/a/b/", true}, {"/a/b/x.jpg", "/a/./b//", true},
      {"/a//b/./x.jpg", "/a/b", true}, {"/a/b/x.jpg", "/a/B", false}, {"/a/b/x.jpg", "/a/b/c", false},
      {"/a/b/x.jpg", "/a", false},     {"/x.jpg", "/", true},         {"/a/b/x.jpg", "/a/c/../b", false},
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

// A batch whose rewrite copies each source, with a hook run inside one file's rewrite (on a
// pool thread, while the other files are being written).
struct StagedBatch {
  TempDir t;
  std::string out = (t / "out").string();
  std::vector<std::string> sources;
  std::string hooked;                                     // the file name the hook runs for
  std::function<Result<std::string>(StagedBatch&)> hook;  // its answer replaces the copy
  CancelToken token{"fix-date"};
  BatchJob job;

  explicit StagedBatch(int n) {
    std::filesystem::create_directories(t / "in");
    for (int i = 0; i < n; ++i) {
      const auto p = t / "in" / ("f" + std::to_string(i) + ".jpg");
      write_bytes(p, std::string(100'000 + static_cast<std::size_t>(i), static_cast<char>('a' + i % 26)));
      sources.push_back(p.string());
    }
    job.start_line = "staged batch";
    job.event = "test-progress";
    job.rewrite = [this](const std::filesystem::path& source, PhotoBuffers& buffers) -> Status {
      Result<std::string> bytes =
          hook && source.filename() == hooked ? hook(*this) : Result<std::string>{read_bytes(source), {}};
      if (!bytes.ok()) return Status::failure(bytes.error);
      const std::string& b = *bytes.value;
      if (!buffers.source.resize(b.size())) return Status::failure("out of memory");
      std::copy(b.begin(), b.end(), buffers.source.data());
      buffers.head.assign(b, 0, b.size() / 3);
      buffers.tail = buffers.source.view().substr(buffers.head.size());
      return Status::success();
    };
  }
  Result<std::vector<FileProcessResult>> run() { return process_image_batch(sources, out, job, token); }
  std::string target(int i) const { return out + "/f" + std::to_string(i) + ".jpg"; }
  std::vector<std::string> temporaries() const {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(out)) {
      if (e.path().extension() == ".tmp") found.push_back(e.path().string());
    }
    return found;
  }
};

// Waits (a few seconds at most) until another file's temporary exists, and answers them all.
std::vector<std::string> wait_for_temporaries(const StagedBatch& b) {
  for (int i = 0; i < 500; ++i) {
    if (auto found = b.temporaries(); !found.empty()) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

struct InjectedFailure {
  const char* what;
  std::function<Result<std::string>(StagedBatch&)> hook;  // run in the rewrite of f7.jpg
  // The rows expected to fail, with the start of their error text; the rest must succeed.
  std::function<std::map<std::string, std::string>(const StagedBatch&)> failing;
};

// Whatever step of a staged batch fails, that file is its own error row and leaves nothing
// behind; every other file is in place whole, and no temporary file remains.
TEST(ProcessImageBatchStaged, AFailureAtAnyStepIsThatFilesRowAndLeavesNothing) {
  std::vector<std::string> lost;  // targets whose temporaries the hook removed
  const std::vector<InjectedFailure> cases = {
      {"the rewrite fails",
       [](StagedBatch&) {
         return Result<std::string>{std::nullopt, "JPEG段结构异常"};
       },
       [](const StagedBatch& b) {
         return std::map<std::string, std::string>{{b.target(7), "JPEG段结构异常"}};
       }},
      {"the rewrite throws after other files were written",
       [](StagedBatch& b) -> Result<std::string> {
         wait_for_temporaries(b);
         throw std::bad_alloc();
       },
       [](const StagedBatch& b) {
         return std::map<std::string, std::string>{{b.target(7), "处理异常: std::bad_alloc"}};
       }},
      {"another writer takes a planned name before the renames",
       [](StagedBatch& b) -> Result<std::string> {
         write_bytes(b.target(2), "someone else's");
         return {read_bytes(b.sources[7]), {}};
       },
       [](const StagedBatch& b) {
         return std::map<std::string, std::string>{{b.target(2), "目标文件已存在: " + b.target(2)}};
       }},
      {"written temporaries vanish before the batch is synced",
       [&lost](StagedBatch& b) -> Result<std::string> {
         for (const auto& temp : wait_for_temporaries(b)) {
           // "<name>.<random>.tmp" beside "<name>"
           const std::filesystem::path p(temp);
           lost.push_back((p.parent_path() / p.stem()).replace_extension().string());
           std::filesystem::remove(temp);
         }
         return {read_bytes(b.sources[7]), {}};
       },
       [&lost](const StagedBatch&) {
         std::map<std::string, std::string> m;
         for (const auto& target : lost) m[target] = "写入临时文件失败: ";
         return m;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lost.clear();
    StagedBatch b(12);
    b.hooked = "f7.jpg";
    b.hook = c.hook;
    auto r = b.run();
    ASSERT_TRUE(r.ok()) << r.error;
    const auto failing = c.failing(b);
    if (std::string(c.what).find("vanish") != std::string::npos) {
      EXPECT_FALSE(failing.empty()) << "no temporary was seen while the batch ran";
    }
    ASSERT_EQ(r.value->size(), b.sources.size());
    for (std::size_t i = 0; i < b.sources.size(); ++i) {
      const auto& row = (*r.value)[i];
      const std::string target = b.target(static_cast<int>(i));
      EXPECT_EQ(row.target_path, target);
      auto f = failing.find(target);
      if (f == failing.end()) {
        EXPECT_TRUE(row.success) << target << ": " << row.error.value_or("");
        EXPECT_TRUE(read_bytes(target) == read_bytes(b.sources[i])) << target;
        continue;
      }
      EXPECT_FALSE(row.success) << target;
      EXPECT_EQ(row.error.value_or("").rfind(f->second, 0), 0u) << row.error.value_or("");
      if (std::string(c.what).find("another writer") != std::string::npos) {
        EXPECT_EQ(read_bytes(target), "someone else's");
      } else {
        EXPECT_FALSE(std::filesystem::exists(target)) << target;
      }
    }
    EXPECT_TRUE(b.temporaries().empty());
  }
}

// A cancelled staged batch answers the cancellation; the files finished before it are in
// place whole, and no temporary file remains.
TEST(ProcessImageBatchStaged, ACancelledBatchLeavesNoTemporaries) {
  StagedBatch b(40);
  b.hooked = "f5.jpg";
  b.hook = [](StagedBatch& self) -> Result<std::string> {
    wait_for_temporaries(self);
    self.token.cancel();
    return {read_bytes(self.sources[5]), {}};
  };
  auto r = b.run();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error, "[CANCELLED] 用户已取消操作");
  EXPECT_TRUE(b.temporaries().empty());
  int placed = 0;
  for (std::size_t i = 0; i < b.sources.size(); ++i) {
    const std::string target = b.target(static_cast<int>(i));
    if (!std::filesystem::exists(target)) continue;
    ++placed;
    EXPECT_TRUE(read_bytes(target) == read_bytes(b.sources[i])) << target;
  }
  EXPECT_LT(placed, static_cast<int>(b.sources.size()));
}

// Each worker keeps one pair of buffers for all its files: photos of very different sizes, in an
// order that has workers go from large to small and back, come out exactly as each file's own
// rewrite does, for every rewrite (two passes through the buffers for stripping with GPS).
// The GPS rewrite of `jpeg`, by way of a file at `scratch`.
Result<std::string> write_gps_bytes_of(const std::string& jpeg, const std::filesystem::path& scratch) {
  write_bytes(scratch, jpeg);
  return write_gps_bytes(scratch, 30.5, 114.3);
}

TEST(ProcessImageBatchStaged, WorkersReuseTheirBuffersWithoutCarryingBytesOver) {
  TempDir t;
  std::filesystem::create_directories(t / "in");
  std::vector<std::string> sources;
  for (int i = 0; i < 48; ++i) {
    const int side = 16 + 24 * ((i * 17) % 48);
    const auto p = t / "in" / ("IMG_20230615_" + std::to_string(100000 + i) + ".jpg");
    std::string jpeg = make_jpeg(side, side / 2 + 8, static_cast<unsigned>(i));
    if (i % 3 == 0) {
      // Some with an EXIF block of their own, so that the rewrites have fields to edit.
      jpeg = *write_gps_bytes_of(jpeg, t / "gps.jpg").value;
    }
    write_bytes(p, jpeg);
    sources.push_back(p.string());
  }
  StripOptions gps_and_camera;
  gps_and_camera.exif = false;
  gps_and_camera.gps = true;
  gps_and_camera.camera = true;
  StripOptions everything;
  const std::optional<std::string> when = "2021:02:03 04:05:06";
  struct Case {
    const char* name;
    PhotoRewrite batch;
    std::function<Result<std::string>(const std::filesystem::path&)> single;
  } cases[] = {
      {"fix date", [&](const auto& s, PhotoBuffers& b) { return fix_date_taken_bytes(s, "specified", when, b); },
       [&](const auto& s) { return fix_date_taken_bytes(s, "specified", when); }},
      {"gps", [](const auto& s, PhotoBuffers& b) { return write_gps_bytes(s, 28.682, 115.8579, b); },
       [](const auto& s) { return write_gps_bytes(s, 28.682, 115.8579); }},
      {"strip gps and camera", [&](const auto& s, PhotoBuffers& b) { return strip_exif_bytes(s, gps_and_camera, b); },
       [&](const auto& s) { return strip_exif_bytes(s, gps_and_camera); }},
      {"strip everything", [&](const auto& s, PhotoBuffers& b) { return strip_exif_bytes(s, everything, b); },
       [&](const auto& s) { return strip_exif_bytes(s, everything); }},
  };
  for (const auto& c : cases) {
    const std::string out = (t / c.name).string();
    BatchJob job;
    job.start_line = c.name;
    job.event = "test-progress";
    job.rewrite = c.batch;
    CancelToken token{"fix-date"};
    auto r = process_image_batch(sources, out, job, token);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error;
    for (std::size_t i = 0; i < sources.size(); ++i) {
      ASSERT_TRUE((*r.value)[i].success) << c.name << " " << sources[i] << ": " << (*r.value)[i].error.value_or("");
      const auto expected = c.single(sources[i]);
      ASSERT_TRUE(expected.ok()) << expected.error;
      EXPECT_TRUE(read_bytes((*r.value)[i].target_path) == *expected.value) << c.name << " " << sources[i];
    }
  }
}

}  // namespace
}  // namespace orvanta::metadata
