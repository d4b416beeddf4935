/*
 * Moves real files below a temporary directory through move_files and checks both the returned
 * BatchResult and what is left on disk. Each test writes its sources, calls run() and compares
 * rows, totals and error texts. A file that cannot be moved becomes a failed row in a result that
 * is still ok, whereas a cancelled token fails the whole call. Where progress is compared,
 * ScopedEvents is set up before the run it observes.
 */
#include "file_ops/move_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/file_moves.h"
#include "support/recording.h"

namespace orvanta::file_ops {
namespace {

using orvanta::testing::contents;
using orvanta::testing::read_bytes;
using orvanta::testing::ScopedEvents;
using orvanta::testing::set_mtime;
using orvanta::testing::TempDir;

namespace fs = std::filesystem;

void write_bytes(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  // The qualified name matters: an unqualified call would pick this function again and recurse.
  orvanta::testing::write_bytes(p, bytes);
}

class MoveJob : public ::testing::Test {
 protected:
  // Every run in a test shares token_, so once it is cancelled the later runs see that too.
  Result<BatchResult> run(const std::vector<std::string>& sources, const std::string& target,
                          const MoveOptions& o = {}) {
    return move_files(sources, target, token_, "移动", "move-progress", o);
  }
  std::string at(const char* rel) const { return (t_ / rel).string(); }
  TempDir t_;
  CancelToken token_{"move"};
};

TEST_F(MoveJob, TotalSizeCountsOnlyTheMovedFiles) {
  write_bytes(at("a/one.bin"), std::string(100, '1'));
  write_bytes(at("a/three.bin"), std::string(300, '3'));
  // a/two.bin is never written, so its row fails and adds nothing to the size: 100 + 300 = 400.
  const std::vector<std::string> sources = {at("a/one.bin"), at("a/two.bin"), at("a/three.bin")};
  ScopedEvents events;
  auto r = run(sources, at("out"));
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(to_compact(write_batch_result(*r.value)),
            fmt::format(R"({{"total":3,"success_count":2,"fail_count":1,"total_size":400,"results":[)"
                        R"({{"success":true,"message":"已移动: {} -> {}","error":null}},)"
                        R"({{"success":false,"message":null,"error":"文件不存在"}},)"
                        R"({{"success":true,"message":"已移动: {} -> {}","error":null}}]}})",
                        sources[0], at("out/one.bin"), sources[2], at("out/three.bin")));
  // An event carries the number of items finished before the current one, failed ones included, so
  // three sources give four events. The digits depend on dividing first: 1.0 / 3 * 100 prints
  // 33.33333333333333, while 100.0 / 3 would end in 36.
  EXPECT_EQ(
      events->payloads("move-progress"),
      (std::vector<std::string>{
          fmt::format(R"({{"total":3,"processed":0,"current_item":"{}","percentage":0.0}})", sources[0]),
          fmt::format(R"({{"total":3,"processed":1,"current_item":"{}","percentage":33.33333333333333}})", sources[1]),
          fmt::format(R"({{"total":3,"processed":2,"current_item":"{}","percentage":66.66666666666666}})", sources[2]),
          R"({"total":3,"processed":3,"current_item":null,"percentage":100.0})",
      }));
}

TEST_F(MoveJob, AFileAlreadyInTheTargetIsSkippedUnderAnySpelling) {
  write_bytes(at("out/a.jpg"), "a");
  fs::create_directory_symlink(at("out"), at("link"));
  for (const std::string& target : {at("out"), at("out") + "/", at("link"), at("out/../out")}) {
    SCOPED_TRACE(target);
    // Both sources are the same file, once by its folder and once through the link, so folders
    // have to be compared by identity and not by text.
    auto r = run({at("out/a.jpg"), at("link/a.jpg")}, target);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value->fail_count, 2u);
    for (const auto& row : r.value->results) EXPECT_EQ(row.error, "目标目录与源文件所在目录相同，已跳过");
    // Shows that no numbered copy such as a_1.jpg was made of the file in its own folder.
    EXPECT_EQ(contents(at("out")), (std::map<std::string, std::string>{{"a.jpg", "a"}}));
  }
}

TEST_F(MoveJob, SameNamesFromTwoFoldersAndAFileGivenTwice) {
  write_bytes(at("a/x.jpg"), "a");
  write_bytes(at("b/x.jpg"), "b");
  // Sources are handled in order: the second x.jpg finds the name taken and becomes x_1.jpg, and
  // the third is gone because the first row moved it.
  auto r = run({at("a/x.jpg"), at("b/x.jpg"), at("a/x.jpg")}, at("out"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value->success_count, 2u);
  EXPECT_EQ(r.value->results[2].error, "文件不存在");
  EXPECT_EQ(contents(at("out")), (std::map<std::string, std::string>{{"x.jpg", "a"}, {"x_1.jpg", "b"}}));
}

TEST_F(MoveJob, ANameTakenBeforeTheMoveIsAFailedRowAndBothFilesStay) {
  write_bytes(at("a/x.jpg"), "mine");
  MoveOptions o;
  // The hook receives the target already chosen and occupies it just before the move, so the move
  // itself must refuse to overwrite.
  o.before_move = [](const fs::path&, const fs::path& target) { write_bytes(target, "theirs"); };
  auto r = run({at("a/x.jpg")}, at("out"), o);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value->results[0].error, "目标文件已存在: " + at("out/x.jpg"));
  EXPECT_EQ(r.value->total_size, 0u);
  EXPECT_EQ(read_bytes(at("a/x.jpg")), "mine");
  EXPECT_EQ(read_bytes(at("out/x.jpg")), "theirs");
}

TEST_F(MoveJob, EmptyListAndStop) {
  ScopedEvents events;
  // With no sources the target folder is still created, parents included, and progress reports 100
  // instead of dividing by zero.
  auto r = run({}, at("new/out"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(to_compact(write_batch_result(*r.value)),
            R"({"total":0,"success_count":0,"fail_count":0,"total_size":0,"results":[]})");
  EXPECT_TRUE(fs::is_directory(at("new/out")));
  EXPECT_EQ(events->payloads("move-progress"),
            std::vector<std::string>{R"({"total":0,"processed":0,"current_item":null,"percentage":100.0})"});
  write_bytes(at("a/x.jpg"), "x");
  // Cancelled before the run starts, so there is an error and no rows, and the source stays in
  // place.
  token_.cancel();
  r = run({at("a/x.jpg")}, at("out"));
  EXPECT_EQ(r.error, "[CANCELLED] 用户已取消操作");
  EXPECT_TRUE(fs::exists(at("a/x.jpg")));
}

TEST_F(MoveJob, AcrossVolumesContentModeAndTimeArrive) {
  // /dev/shm is normally a file system of its own, and a rename cannot cross file systems, so
  // content, mode and time must all be carried over.
  TempDir shm("/dev/shm");
  ASSERT_TRUE(shm.ok());
  const std::string bytes(2 * 1024 * 1024 + 3, 'm');
  write_bytes(at("a/x.mov"), bytes);
  // With the common umask of 022 a new file would get 0644, so 0604 at the target shows the mode
  // was carried over.
  ASSERT_EQ(::chmod(at("a/x.mov").c_str(), 0604), 0);
  // Set after the content, since writing would change the time again.
  set_mtime(at("a/x.mov"), 1500000000);
  auto r = run({at("a/x.mov")}, (shm / "out").string());
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r.value->results[0].success) << *r.value->results[0].error;
  EXPECT_EQ(r.value->total_size, bytes.size());
  struct stat st {};
  ASSERT_EQ(::stat((shm / "out/x.mov").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0604u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);
  EXPECT_EQ(read_bytes(shm / "out/x.mov"), bytes);
  EXPECT_FALSE(fs::exists(at("a/x.mov")));
}

}  // namespace
}  // namespace orvanta::file_ops
