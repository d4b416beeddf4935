// Archive by person on real files: rows per photo, folders for empty groups, names that clash
// after sanitising, never an overwrite, a relative output folder, stop.
#include "faces/archive.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "tasks/batch_records.h"
#include "util/json.h"

namespace orvanta::faces {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::TempDir;

// Covers the success and refusal paths in one call. A bad source costs only its own row: the
// photos after it are still copied, and the call as a whole succeeds.
TEST(Archive, CopiesEveryPhotoIntoItsPersonsFolder) {
  TempDir dir;
  const auto a = dir.write("in/one/IMG.jpg", "aaaa");
  const auto b = dir.write("in/two/IMG.jpg", "bbbbbb");
  const auto c = dir.write("in/c.png", "cc");
  const fs::path out = dir / "out";
  dir.write("out/Ann/c.png", "already there");  // never overwritten
  // Ann's last three sources fail for different reasons: a path that is not absolute, a folder
  // instead of a file, and a file that does not exist.
  const std::vector<ArchiveGroup> groups = {
      {"Ann", {a.string(), b.string(), c.string(), "relative.jpg", (dir / "in").string(), (dir / "gone.jpg").string()}},
      {"A/n:n", {}},            // empty: the folder is still made
      {"A?n*n", {a.string()}},  // sanitises to the same name as the group before
  };
  auto r = archive_by_person(out.string(), groups, {});
  ASSERT_TRUE(r.ok()) << r.error;
  // Rows are counted per photo, not per group: six for Ann, none for the empty group and one for
  // the last, which makes 7.
  EXPECT_EQ(r.value->total, 7u);
  EXPECT_EQ(r.value->success_count, 4u);
  EXPECT_EQ(r.value->fail_count, 3u);
  // Only copied photos add their bytes. a.jpg's four count twice because it goes to two people.
  EXPECT_EQ(r.value->total_size, 4u + 6u + 2u + 4u);
  // The rows follow the input order across groups, so a caller can match them to its photos by
  // position; the three failures stand fourth to sixth.
  EXPECT_EQ(to_compact(write_batch_result(*r.value)),
            "{\"total\":7,\"success_count\":4,\"fail_count\":3,\"total_size\":16,\"results\":["
            "{\"success\":true,\"message\":null,\"error\":null},"
            "{\"success\":true,\"message\":null,\"error\":null},"
            "{\"success\":true,\"message\":null,\"error\":null},"
            "{\"success\":false,\"message\":null,\"error\":\"非法或不存在源文件: relative.jpg\"},"
            "{\"success\":false,\"message\":null,\"error\":\"非法或不存在源文件: " +
                (dir / "in").string() +
                "\"},"
                "{\"success\":false,\"message\":null,\"error\":\"非法或不存在源文件: " +
                (dir / "gone.jpg").string() +
                "\"},"
                "{\"success\":true,\"message\":null,\"error\":null}]}");
  EXPECT_EQ(read_bytes(out / "Ann/IMG.jpg"), "aaaa");
  // The second photo with a taken name gets a number before the extension. The same rule applies
  // to c.png, whose name was taken by a file from before the call.
  EXPECT_EQ(read_bytes(out / "Ann/IMG_1.jpg"), "bbbbbb");
  EXPECT_EQ(read_bytes(out / "Ann/c.png"), "already there");
  EXPECT_EQ(read_bytes(out / "Ann/c_1.png"), "cc");
  // Both "A/n:n" and "A?n*n" become this name, so the two groups share one folder.
  EXPECT_TRUE(fs::is_directory(out / "A_n_n"));
  EXPECT_EQ(read_bytes(out / "A_n_n/IMG.jpg"), "aaaa");
  EXPECT_EQ(read_bytes(a), "aaaa");  // sources untouched
  // No temporary file is left anywhere.
  for (const auto& e : fs::recursive_directory_iterator(out))
    EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
}

TEST(Archive, EmptyGroupsAndRefusals) {
  TempDir dir;
  auto empty = archive_by_person((dir / "out").string(), {}, {});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(to_compact(write_batch_result(*empty.value)),
            R"({"total":0,"success_count":0,"fail_count":0,"total_size":0,"results":[]})");
  // Without any group not even the output folder is created.
  EXPECT_FALSE(fs::exists(dir / "out"));

  // The group has no photos, so the refusal comes from the output folder alone.
  auto relative = archive_by_person("out/rel", {{"Ann", {}}}, {});
  EXPECT_EQ(relative.error, "非法目录（必须是绝对路径）: out/rel");
  EXPECT_FALSE(fs::exists("out/rel"));

  dir.write("file", "x");
  auto blocked = archive_by_person((dir / "file").string(), {{"Ann", {}}}, {});
  // A regular file stands where the folder should go. Only the start of the message is compared,
  // which leaves the detail after it open.
  EXPECT_EQ(blocked.error.rfind("创建目录失败: ", 0), 0u) << blocked.error;
}

TEST(Archive, StopsBeforeTheNextPhoto) {
  TempDir dir;
  const auto a = dir.write("a.jpg", "a");
  const auto b = dir.write("b.jpg", "b");
  // The callback answers false the first time and true the second. It must be asked once before
  // each photo: one extra question before a.jpg would stop the run with nothing copied.
  int asked = 0;
  auto r = archive_by_person((dir / "out").string(), {{"Ann", {a.string(), b.string()}}}, [&] { return ++asked > 1; });
  EXPECT_EQ(r.error, "[CANCELLED] 用户已取消操作");
  EXPECT_TRUE(fs::exists(dir / "out/Ann/a.jpg"));  // copied before the stop: it stays
  EXPECT_FALSE(fs::exists(dir / "out/Ann/b.jpg"));
}

}  // namespace
}  // namespace orvanta::faces
