#include "file_ops/file_ops.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>

#include "commands/files.h"
#include "support/recording.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"
#include "util/file_helpers.h"
#include "util/log.h"

namespace orvanta::file_ops {
namespace {

namespace fs = std::filesystem;

class Tree : public ::testing::Test {
 protected:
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

  // The listing written as it was before the direct writer: one ordered_json tree.
  static std::string tree_text(const std::vector<FileInfo>& files) {
    ojson list = ojson::array();
    for (const auto& f : files) list.push_back(to_json(f));
    return to_compact(list);
  }

  std::vector<std::string> scanned_paths(const std::string& root) {
    std::vector<std::string> out;
    for (const auto& f : scan_files(root)) out.push_back(f.path);
    return out;
  }

  orvanta::testing::TempDir dir_;
  fs::path root_ = dir_.path();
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

// Each regular file comes with what the walk's own look-up saw, the same as stat() sees of it;
// folders, links and files given as roots through a link carry none.
TEST_F(Tree, WalkedFilesCarryWhatStatSees) {
  put("a.txt", 10, 1'600'000'000);
  put("sub/b.bin", 4097, 1'650'000'000);
  fs::create_hard_link(root_ / "a.txt", root_ / "sub/a-link.txt");
  fs::create_symlink(root_ / "a.txt", root_ / "link.txt");
  std::size_t files = 0;
  walk(r(), [&](const WalkEntry& e) {
    if (e.kind != EntryKind::File) {
      EXPECT_EQ(e.stat, nullptr) << e.path;
      return true;
    }
    ++files;
    EXPECT_NE(e.stat, nullptr) << e.path;
    if (e.stat == nullptr) return true;
    struct stat st {};
    EXPECT_EQ(::stat(e.path.c_str(), &st), 0);
    EXPECT_EQ(e.stat->dev, static_cast<std::uint64_t>(st.st_dev)) << e.path;
    EXPECT_EQ(e.stat->ino, static_cast<std::uint64_t>(st.st_ino)) << e.path;
    EXPECT_EQ(e.stat->size, static_cast<std::uint64_t>(st.st_size)) << e.path;
    EXPECT_EQ(e.stat->modified.tv_sec, st.st_mtim.tv_sec) << e.path;
    EXPECT_EQ(e.stat->modified.tv_nsec, st.st_mtim.tv_nsec) << e.path;
    return true;
  });
  EXPECT_EQ(files, 3u);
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
  put("b.JPG", 50, 1'500'000'000);     // oldest
  put("sub/c.png", 7, 1'700'000'000);  // newest
  put("sub/README", 3, 1'600'000'000);
  put(".hidden/z.jpg", 1000, 1);
  fs::create_directory_symlink(root_ / "sub", root_ / "link");

  auto res = directory_stats({r()});
  ASSERT_TRUE(res.value) << res.error;
  EXPECT_EQ(to_compact(to_json(*res.value)),
            R"({"total_files":4,"total_dirs":2,"total_size":160,"file_types":{"jpg":2,"png":1,"unknown":1},)"
            R"("oldest_file":"b.JPG","newest_file":"c.png"})");

  auto empty_dir = root_ / "sub2";
  fs::create_directory(empty_dir);
  auto empty = directory_stats({empty_dir.string()});
  ASSERT_TRUE(empty.value);
  EXPECT_EQ(to_compact(to_json(*empty.value)),
            R"({"total_files":0,"total_dirs":1,"total_size":0,"file_types":{},"oldest_file":null,"newest_file":null})");

  auto missing = directory_stats({r() + "/nope"});
  ASSERT_TRUE(missing.value);
  EXPECT_EQ(missing.value->total_dirs, 0u);

  auto file_root = directory_stats({r() + "/a.jpg"});
  ASSERT_TRUE(file_root.value);
  EXPECT_EQ(file_root.value->total_files, 1u);
  EXPECT_EQ(file_root.value->total_dirs, 0u);

  // Overlapping roots are both walked.
  auto twice = directory_stats({r(), r() + "/sub"});
  ASSERT_TRUE(twice.value);
  EXPECT_EQ(twice.value->total_files, 6u);
  EXPECT_EQ(twice.value->total_dirs, 4u);  // root, sub, sub2, and sub again
}

TEST_F(Tree, EqualTimesKeepTheFileMetFirst) {
  put("one/a.jpg", 1, 1'600'000'000);
  put("two/b.jpg", 1, 1'600'000'000);
  auto res = directory_stats({r() + "/one", r() + "/two"});
  ASSERT_TRUE(res.value);
  EXPECT_EQ(res.value->oldest_file, "a.jpg");
  EXPECT_EQ(res.value->newest_file, "a.jpg");
}

TEST_F(Tree, AnUnreadableFolderShortensTheListingAndFailsTheStatistics) {
  put("ok.jpg");
  put("locked/x.jpg");
  testing::hand_to_unprivileged(root_);
  ::chmod((root_ / "locked").c_str(), 0);
  // Each check is a bit of the answer, so that a failure says which one it was.
  const int failed = testing::run_unprivileged([&] {
    int bits = 0;
    if (scan_files(r()).size() != 1u) bits |= 1;
    auto res = directory_stats({r()});
    if (res.value) bits |= 2;
    if (res.error.rfind("扫描目录失败: ", 0) != 0u) bits |= 4;
    return bits;
  });
  ::chmod((root_ / "locked").c_str(), 0700);
  EXPECT_EQ(failed, 0) << "1: the listing is not one file; 2: the statistics succeeded; "
                          "4: another error text; 125: rights could not be dropped";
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
  EXPECT_EQ(std::vector<std::string>({"name", "path", "is_dir", "size", "format", "modified", "created"}), [&] {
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

// Names whose bytes are not valid UTF-8: the text would name another entry (or none), so the
// listing leaves them out and counts them; the statistics count them from their own metadata.
TEST_F(Tree, NamesThatAreNotTextAreNeverHandedOnButAreCounted) {
  put("ok.jpg", 1, 1'600'000'000);
  put("caf\xE9.jpg", 10, 1'500'000'000);               // Latin-1, the oldest
  put("\xFF_20230615_143022.jpg", 25, 1'600'000'000);  // its text is the next one's name
  put("\xEF\xBF\xBD_20230615_143022.jpg", 50, 1'600'000'000);
  put("\xFE\xFE/inside.jpg", 100, 1'700'000'000);  // the newest, below a folder that is not text

  log::init("debug", "never");
  ::testing::internal::CaptureStderr();
  auto files = scan_files(r());
  const std::string logged = ::testing::internal::GetCapturedStderr();
  std::vector<std::pair<std::string, std::uint64_t>> listed;
  for (const auto& f : files) listed.emplace_back(f.name, f.size);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed,
            (std::vector<std::pair<std::string, std::uint64_t>>{{"ok.jpg", 1}, {"\uFFFD_20230615_143022.jpg", 50}}));
  EXPECT_NE(logged.find("读取 " + r() + " 完成: 2 文件, 3 个错误, 耗时 "), std::string::npos) << logged;
  EXPECT_NE(logged.find("WARN"), std::string::npos) << logged;
  EXPECT_EQ(scan_files_json(r()).json, tree_text(files));

  auto res = directory_stats({r()});
  ASSERT_TRUE(res.value) << res.error;
  EXPECT_EQ(res.value->total_files, 5u);
  EXPECT_EQ(res.value->total_dirs, 2u);
  EXPECT_EQ(res.value->total_size, 186u);
  EXPECT_EQ(res.value->file_types, (std::map<std::string, std::uint64_t>{{"jpg", 5}}));
  EXPECT_EQ(res.value->oldest_file, "caf\uFFFD.jpg");
  EXPECT_EQ(res.value->newest_file, "inside.jpg");

  // The walk says which texts are not exact.
  std::map<std::string, int> inexact;
  walk(r(), [&](const WalkEntry& e) {
    if (!e.exact) ++inexact[e.path.substr(r().size() + 1)];
    return true;
  });
  EXPECT_EQ(inexact, (std::map<std::string, int>{{"caf\uFFFD.jpg", 1},
                                                 {"\uFFFD_20230615_143022.jpg", 1},
                                                 {"\uFFFD\uFFFD", 1},
                                                 {"\uFFFD\uFFFD/inside.jpg", 1}}));
}

// Only regular files are files: FIFOs, sockets and devices are neither listed nor counted.
TEST_F(Tree, OnlyRegularFilesAreFiles) {
  put("photo.jpg", 3);
  ASSERT_EQ(::mkfifo((root_ / "pipe.jpg").c_str(), 0600), 0);
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = (root_ / "sock.jpg").string();
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sock_path.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(sock);
  // A device node needs the right to make one; the FIFO and the socket show the rule without it.
  const bool device = ::mknod((root_ / "null.jpg").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;

  EXPECT_EQ(scanned_paths(r()), std::vector<std::string>{r() + "/photo.jpg"});
  auto res = directory_stats({r()});
  ASSERT_TRUE(res.value) << res.error;
  EXPECT_EQ(to_compact(to_json(*res.value)), R"({"total_files":1,"total_dirs":1,"total_size":3,"file_types":{"jpg":1},)"
                                             R"("oldest_file":"photo.jpg","newest_file":"photo.jpg"})");
  std::vector<std::string> others;
  walk(r(), [&](const WalkEntry& e) {
    if (e.kind == EntryKind::Other) others.push_back(e.name);
    return true;
  });
  std::sort(others.begin(), others.end());
  std::vector<std::string> expected = {"pipe.jpg", "sock.jpg"};
  if (device) expected.insert(expected.begin(), "null.jpg");
  EXPECT_EQ(others, expected);
  // As a root, such an entry is not a file either.
  EXPECT_TRUE(scan_files(r() + "/pipe.jpg").empty());
  auto pipe_root = directory_stats({r() + "/pipe.jpg"});
  ASSERT_TRUE(pipe_root.value);
  EXPECT_EQ(pipe_root.value->total_files, 0u);
}

// A tree deeper than the number of files a process may open: the walk holds one folder open
// at a time.
TEST_F(Tree, DeepTreesNeedNoOpenFolderPerLevel) {
  constexpr int kDepth = 1500;
  // In memory where there is such a file system: 1,500 folders are made and removed quicker there.
  std::optional<orvanta::testing::TempDir> in_memory;
  if (fs::is_directory("/dev/shm")) {
    in_memory.emplace(fs::path("/dev/shm"));
    ASSERT_TRUE(in_memory->ok());
    root_ = in_memory->path();
  }
  std::string path = r();
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < kDepth; ++i) {
    path += "/d";
    ASSERT_EQ(::mkdirat(fd, "d", 0700), 0) << i;
    int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
    ASSERT_GE(fd, 0);
  }
  ::close(fd);
  std::ofstream(path + "/bottom.jpg") << "abc";
  put("top.jpg", 2);

  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  struct rlimit low = old;
  low.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  auto files = scan_files(r());
  auto res = directory_stats({r()});
  ::setrlimit(RLIMIT_NOFILE, &old);

  std::vector<std::string> paths;
  for (const auto& f : files) paths.push_back(f.path);
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{path + "/bottom.jpg", r() + "/top.jpg"}));
  ASSERT_TRUE(res.value) << res.error;
  EXPECT_EQ(res.value->total_dirs, kDepth + 1u);
  EXPECT_EQ(res.value->total_files, 2u);
  EXPECT_EQ(res.value->total_size, 5u);

  // Take it apart from the top, lifting the rest one level each time: a recursive removal would
  // need a folder per level, and a removal by path walks every level again.
  ::unlink((path + "/bottom.jpg").c_str());
  int top = ::open(r().c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < kDepth - 1; ++i) {
    ASSERT_EQ(::renameat(top, "d/d", top, "up"), 0);
    ASSERT_EQ(::unlinkat(top, "d", AT_REMOVEDIR), 0);
    ASSERT_EQ(::renameat(top, "up", top, "d"), 0);
  }
  ::close(top);
}

// The order of the walk is kept while folders are read whole before going deeper: a folder's
// subtree comes between its siblings, exactly where the folder is listed.
TEST_F(Tree, SubtreesComeRightAfterTheirFolder) {
  for (const char* rel : {"a/1.jpg", "a/b/2.jpg", "a/b/c/3.jpg", "a/4.jpg", "e/5.jpg", "6.jpg", "f/g/7.jpg"}) put(rel);
  std::vector<std::string> seen;
  walk(r(), [&](const WalkEntry& e) {
    seen.push_back(e.path);
    return true;
  });
  // Each folder's entries follow it as one block, before anything that is not below it.
  for (std::size_t i = 0; i < seen.size(); ++i) {
    std::size_t j = i + 1;
    while (j < seen.size() && seen[j].rfind(seen[i] + "/", 0) == 0) ++j;
    for (std::size_t k = j; k < seen.size(); ++k) EXPECT_NE(seen[k].rfind(seen[i] + "/", 0), 0u) << seen[k];
  }
  EXPECT_EQ(seen.size(), 14u);
  // The listing follows the walk.
  std::vector<std::string> files;
  for (const auto& p : seen)
    if (p.size() > 4 && p.compare(p.size() - 4, 4, ".jpg") == 0) files.push_back(p);
  EXPECT_EQ(scanned_paths(r()), files);
  // A visitor that stops ends the walk there.
  int visited = 0;
  EXPECT_FALSE(walk(r(), [&](const WalkEntry&) { return ++visited < 3; }));
  EXPECT_EQ(visited, 3);
}

// The listing is written straight to text; its bytes are the ones the record tree gave, for
// names that need escapes, every kind of extension and times of every era.
TEST_F(Tree, TheWrittenListingIsTheTreeByteForByte) {
  std::vector<std::pair<std::string, long long>> entries = {
      {"plain.jpg", 1'700'000'000},
      {"quote\"and\\back.JPG", 0},
      {"tab\tnew\nline\rret.png", 951'782'400},         // 2000-02-29
      {"ctl\x01\x08\x0C\x1F\x7F.Tiff", 4'107'542'399},  // 2100-02-28 23:59:59
      {"中文 照片.HEIC", 1'234'567'890},
      {"emoji😀.HeIc", 68'169'600},    // 1972-02-29
      {"İstanbul.JPG", 946'684'799},  // 1999-12-31 23:59:59
      {"x.ÄÖ", 978'307'200},
      {"README", 1'000'000'000},
      {"ends.", 1'600'000'000},
      {"archive.tar.GZ", 2'000'000'000},
      {"old.jpg", -86'400},
      {"sub/deeper/\\u0041.txt", 7'258'118'400},  // 2200-01-01
  };
  std::mt19937_64 rng(7);
  for (int i = 0; i < 40; ++i) {
    entries.emplace_back("rand/" + std::to_string(i) + ".jpg", static_cast<long long>(rng() % 16'000'000'000ull));
  }
  std::size_t size = 0;
  for (const auto& [rel, t] : entries) put(rel, size++ * 37 % 1000, t);

  auto files = scan_files(r());
  ASSERT_EQ(files.size(), entries.size());
  const std::string tree = tree_text(files);
  EXPECT_EQ(to_json_text(files), tree);
  auto written = scan_files_json(r());
  EXPECT_EQ(written.json, tree);
  EXPECT_EQ(written.count, files.size());
  // The times are the C library's formatting of the file's own times.
  for (const auto& f : files) {
    struct stat st {};
    ASSERT_EQ(::lstat(f.path.c_str(), &st), 0);
    EXPECT_EQ(f.modified, format_file_time(st.st_mtim)) << f.path;
  }
  EXPECT_EQ(to_json_text({}), "[]");
  EXPECT_EQ(scan_files_json(r() + "/missing").json, "[]");

  Registry registry;
  register_folder_commands(registry);
  auto listing = testing::call(registry, "scan_directory", json{{"path", r()}}.dump());
  ASSERT_TRUE(listing.ok);
  EXPECT_EQ(listing.text, tree);
}

}  // namespace
}  // namespace orvanta::file_ops
