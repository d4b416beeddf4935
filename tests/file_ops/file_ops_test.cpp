#include "file_ops/file_ops.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "commands/files.h"
#include "support/recording.h"

namespace orvanta::file_ops {
namespace {

namespace fs = std::filesystem;

class Tree : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "orvanta-walk-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
  }
  void TearDown() override { fs::remove_all(root_); }

  // Writes a file with `size` bytes and a fixed modification time (seconds since 1970).
  fs::path put(const std::string& rel, std::size_t size = 1, long long mtime = 1'700'000'000) {
    fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(size, 'x');
    struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ::utimensat(AT_FDCWD, p.c_str(), times, 0);
    return p;
  }
  std::string r() const { return root_.string(); }

  std::vector<std::string> scanned_paths(const std::string& root) {
    std::vector<std::string> out;
    for (const auto& f : scan_files(root)) out.push_back(f.path);
    return out;
  }

  fs::path root_;
};

TEST(FileFormat, Table) {
  struct Case {
    const char* name;
    const char* format;
  };
  for (auto c : {Case{"IMG.JPG", "jpg"}, Case{"archive.tar.gz", "gz"}, Case{"README", "unknown"}, Case{"a.", ""},
                 Case{"照片.HEIC", "heic"}, Case{"x.ÄÖ", "äö"}}) {
    EXPECT_EQ(file_format(c.name), c.format) << c.name;
  }
}

TEST_F(Tree, ListingKeepsRegularFilesInWalkOrderAndSkipsHiddenAndLinks) {
  put("a.jpg", 10);
  put("sub/b.png", 20);
  put("sub/deeper/c.txt", 30);
  put(".cache.jpg");
  put(".thumbs/hidden.jpg");
  put("sub/.x/y.jpg");
  fs::create_directory_symlink(root_ / "sub", root_ / "link-to-sub");
  fs::create_symlink(root_ / "a.jpg", root_ / "link-to-a.jpg");

  auto files = scan_files(r());
  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(f.name);
  std::sort(names.begin(), names.end());  // the listing order is the file system's
  EXPECT_EQ(names, (std::vector<std::string>{"a.jpg", "b.png", "c.txt"}));
  for (const auto& f : files) {
    EXPECT_FALSE(f.is_dir);
    if (f.name == "c.txt") {
      EXPECT_EQ(f.path, r() + "/sub/deeper/c.txt");
      EXPECT_EQ(f.size, 30u);
      EXPECT_EQ(f.format, "txt");
      EXPECT_EQ(f.modified, "2023-11-14 22:13:20");
      EXPECT_NE(f.created, "");
    }
  }
  // The walk: the root first, a folder before its contents, links reported but not entered.
  std::vector<std::string> seen;
  walk(r(), [&](const WalkEntry& e) {
    seen.push_back(std::string(e.kind == EntryKind::Folder ? "D " : e.kind == EntryKind::Link ? "L " : "F ") + e.path);
    return true;
  });
  auto pos = [&](const std::string& p) { return std::find(seen.begin(), seen.end(), p) - seen.begin(); };
  EXPECT_EQ(seen.front(), "D " + r());
  EXPECT_LT(pos("D " + r() + "/sub"), pos("F " + r() + "/sub/b.png"));
  EXPECT_LT(pos("D " + r() + "/sub/deeper"), pos("F " + r() + "/sub/deeper/c.txt"));
  EXPECT_LT(pos("L " + r() + "/link-to-sub"), static_cast<long>(seen.size()));
  EXPECT_EQ(seen.size(), 8u);  // root, a.jpg, sub, b.png, deeper, c.txt and the two links; nothing hidden

}

TEST_F(Tree, RootsOfEveryKind) {
  put("one.jpg", 5);
  fs::create_directory(root_ / "empty");
  fs::create_directory(root_ / ".p");
  put(".p/inside.jpg");
  fs::create_directory_symlink(root_ / "sub", root_ / "root-link");
  put("sub/x.jpg");

  EXPECT_TRUE(scan_files(r() + "/empty").empty());
  EXPECT_TRUE(scan_files(r() + "/missing").empty());
  EXPECT_EQ(scanned_paths(r() + "/one.jpg"), std::vector<std::string>{r() + "/one.jpg"});
  EXPECT_TRUE(scan_files(r() + "/.p").empty());
  // A root that is itself a link to a folder is walked through.
  EXPECT_EQ(scanned_paths(r() + "/root-link"), std::vector<std::string>{r() + "/root-link/x.jpg"});
  // The root text stays as written: a trailing slash is not doubled.
  EXPECT_EQ(scanned_paths(r() + "/sub/"), std::vector<std::string>{r() + "/sub/x.jpg"});
}

TEST_F(Tree, TimesBefore1970AreUnknown) {
  put("old.jpg", 1, -86400);
  auto files = scan_files(r());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].modified, "unknown");
}

TEST_F(Tree, StatisticsAnswerByteExact) {
  put("a.jpg", 100, 1'600'000'000);
  put("b.JPG", 50, 1'500'000'000);  // oldest
  put("sub/c.png", 7, 1'700'000'000);  // newest
  put("sub/README", 3, 1'600'000'000);
  put(".hidden/z.jpg", 1000, 1);
  fs::create_directory_symlink(root_ / "sub", root_ / "link");

  auto res = directory_stats({r()});
  ASSERT_TRUE(res.stats) << res.error;
  EXPECT_EQ(to_compact(to_json(*res.stats)),
            R"({"total_files":4,"total_dirs":2,"total_size":160,"file_types":{"jpg":2,"png":1,"unknown":1},)"
            R"("oldest_file":"b.JPG","newest_file":"c.png"})");

  auto empty_dir = root_ / "sub2";
  fs::create_directory(empty_dir);
  auto empty = directory_stats({empty_dir.string()});
  ASSERT_TRUE(empty.stats);
  EXPECT_EQ(to_compact(to_json(*empty.stats)),
            R"({"total_files":0,"total_dirs":1,"total_size":0,"file_types":{},"oldest_file":null,"newest_file":null})");

  auto missing = directory_stats({r() + "/nope"});
  ASSERT_TRUE(missing.stats);
  EXPECT_EQ(missing.stats->total_dirs, 0u);

  auto file_root = directory_stats({r() + "/a.jpg"});
  ASSERT_TRUE(file_root.stats);
  EXPECT_EQ(file_root.stats->total_files, 1u);
  EXPECT_EQ(file_root.stats->total_dirs, 0u);

  // Overlapping roots are both walked.
  auto twice = directory_stats({r(), r() + "/sub"});
  ASSERT_TRUE(twice.stats);
  EXPECT_EQ(twice.stats->total_files, 6u);
  EXPECT_EQ(twice.stats->total_dirs, 4u);  // root, sub, sub2, and sub again
}

TEST_F(Tree, EqualTimesKeepTheFileMetFirst) {
  put("one/a.jpg", 1, 1'600'000'000);
  put("two/b.jpg", 1, 1'600'000'000);
  auto res = directory_stats({r() + "/one", r() + "/two"});
  ASSERT_TRUE(res.stats);
  EXPECT_EQ(res.stats->oldest_file, "a.jpg");
  EXPECT_EQ(res.stats->newest_file, "a.jpg");
}

TEST_F(Tree, AnUnreadableFolderShortensTheListingAndFailsTheStatistics) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder whatever its mode";
  put("ok.jpg");
  put("locked/x.jpg");
  ::chmod((root_ / "locked").c_str(), 0);
  EXPECT_EQ(scan_files(r()).size(), 1u);
  auto res = directory_stats({r()});
  ::chmod((root_ / "locked").c_str(), 0700);
  EXPECT_FALSE(res.stats);
  EXPECT_EQ(res.error.rfind("扫描目录失败: ", 0), 0u) << res.error;
}

TEST_F(Tree, CommandsAnswerThroughTheRegistry) {
  put("a.jpg", 4);
  Registry registry;
  register_folder_commands(registry);
  auto listing = testing::call(registry, "scan_directory", json{{"path", r()}}.dump());
  ASSERT_TRUE(listing.ok) << listing.text;
  auto list = json::parse(listing.text);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["path"], r() + "/a.jpg");
  EXPECT_EQ(std::vector<std::string>({"name", "path", "is_dir", "size", "format", "modified", "created"}),
            [&] {
              std::vector<std::string> keys;
              const ojson first = ojson::parse(listing.text)[0];
              for (auto& [k, v] : first.items()) keys.push_back(k);
              return keys;
            }());

  auto stats = testing::call(registry, "get_directory_stats", json{{"paths", {r()}}}.dump());
  ASSERT_TRUE(stats.ok) << stats.text;
  EXPECT_EQ(json::parse(stats.text)["total_files"], 1);

  auto bad = testing::call(registry, "get_directory_stats", R"({"paths":"/x"})");
  EXPECT_EQ(testing::error_text(bad),
            "invalid args `paths` for command `get_directory_stats`: invalid type: string \"/x\", expected a sequence");
}

}  // namespace
}  // namespace orvanta::file_ops
