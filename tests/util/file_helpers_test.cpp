/*
 * Tests the file helpers on real files: cleaning names, finding free ones, atomic writes, moves,
 * copies, and the text forms of names and times. The tests that write call a helper, then read
 * back the content and often the sorted list of names in the folder, so that a leftover temporary
 * file shows up as well as a wrong result. A FileSizeCap in an inner scope makes a write fail
 * part-way and has to end before the test goes on. The CrossDevice tests need two file systems and
 * are skipped where there is only one.
 */
#include "util/file_helpers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "support/file_size_cap.h"
#include "support/temp_dir.h"
#include "util/json.h"

using namespace orvanta;

namespace {

using orvanta::testing::FileSizeCap;
using orvanta::testing::TempDir;

// The stream is a temporary, so the file is flushed and closed when the statement ends and can be
// read back at once. Existing content is replaced.
void put(const fs::path& p, std::string_view content) { std::ofstream(p, std::ios::binary) << content; }

// Binary mode keeps the bytes as they are. A missing file gives an empty string, the same as an
// empty file, so tests that care about the difference check fs::exists too.
std::string get(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Sorted because directory_iterator gives entries in no fixed order. Hidden names are listed too,
// so a temporary file cannot escape the comparison by starting with a dot.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// n counts copies, not bytes: rep("猫", 83) is 249 bytes long.
std::string rep(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Sets or clears the append-only attribute of a folder (files in it cannot be deleted, even
// by root). Returns false where the file system does not support it.
bool set_append_only(const fs::path& dir, bool on) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  int flags = 0;
  // The current flags are read first, so that changing the one bit leaves the folder's other
  // attributes alone.
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_APPEND_FL) : (flags & ~FS_APPEND_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

}  // namespace

// The extension is what follows the last dot of the last path component, and a leading dot does
// not start one. No extension (README) is nullopt, while a trailing dot (a.) gives an empty
// string. The stem keeps the folder part: dir/x.png gives dir/x.
TEST(FileNameParts, ExtensionAndStem) {
  struct Case {
    const char* name;
    std::optional<std::string> ext;
    std::string stem;
  };
  const Case cases[] = {
      {"photo.JPG", "JPG", "photo"},
      {"archive.tar.gz", "gz", "archive.tar"},
      {".jpg", std::nullopt, ".jpg"},
      {"README", std::nullopt, "README"},
      {"a.", "", "a"},
      {".bashrc", std::nullopt, ".bashrc"},
      {"dir.d/README", std::nullopt, "dir.d/README"},
      {"dir/.hidden", std::nullopt, "dir/.hidden"},
      {"dir/x.png", "png", "dir/x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_extension(c.name), c.ext) << c.name;
    EXPECT_EQ(file_stem(c.name), c.stem) << c.name;
  }
}

// The rows pin how the rules combine. Dots are replaced in pairs from the left, so "a...b" becomes
// "a_.b". Trailing dots and spaces go before the name is compared with the reserved device names,
// so "nul." ends as "_nul". That comparison ignores case and uses the name without its last
// extension: "Prn.txt" is changed, "con.tar.gz" is not.
TEST(SanitizeFileName, Table) {
  const std::string cat = "猫";   // 3 bytes, 1 UTF-16 unit
  const std::string smile = "😀";  // 4 bytes, 2 UTF-16 units
  struct Case {
    std::string in;
    std::string out;
  };
  // Whichever limit is met first decides. In UTF-16 units, 195 + 5 for ".jpeg" makes 200; after
  // 194 letters the two units of the emoji would make 201, so it is dropped whole. In bytes, 83
  // cats and ".jpg" make 249 + 4 = 253, and one more cat would make 256. Without an extension 85
  // cats fill exactly 255, and 63 emoji make 252.
  const Case cases[] = {
      {"a:b|c?.jpg", "a_b_c_.jpg"},
      {"a*b<c>d\"e\\f/g", "a_b_c_d_e_f_g"},
      {"tab\there\x01\x1f\x7f", "tab_here___"},
      {"x\u0085y\u009fz\u00a0", "x_y_z\u00a0"},  // C1 controls replaced, no-break space kept
      {"...", "_"},
      {".", "_"},
      {"", "_"},
      {"   ", "_"},
      {".hidden", "_.hidden"},
      {"a..b", "a_b"},
      {"a...b", "a_.b"},
      {"end. . ", "end"},
      {"nul.", "_nul"},
      {"..con", "_con"},
      {"con", "_con"},
      {"Prn.txt", "_Prn.txt"},
      {"aux", "_aux"},
      {"Lpt9.log", "_Lpt9.log"},
      {"com1", "_com1"},
      {"COM10", "COM10"},
      {"COM0", "COM0"},
      {"con.tar.gz", "con.tar.gz"},
      {"分类 照片", "分类 照片"},
      {"bad\xff.txt", "bad\uFFFD.txt"},
      // 200 UTF-16 units, keeping the extension
      {std::string(250, 'x') + ".jpeg", std::string(195, 'x') + ".jpeg"},
      {std::string(300, 'x'), std::string(200, 'x')},
      {std::string(196, 'x') + ".jpg", std::string(196, 'x') + ".jpg"},
      {std::string(194, 'x') + smile + "yyy.jpeg", std::string(194, 'x') + ".jpeg"},  // never split
      {std::string(193, 'x') + smile + "zz.jpeg", std::string(193, 'x') + smile + ".jpeg"},
      {"a." + std::string(250, 'e'), "a"},  // a tail of 200 units or more is dropped
      // and at most 255 bytes of UTF-8
      {rep(cat, 100) + ".jpg", rep(cat, 83) + ".jpg"},
      {rep(cat, 250), rep(cat, 85)},
      {rep(cat, 250) + ".jpg", rep(cat, 83) + ".jpg"},
      {rep(smile, 70), rep(smile, 63)},
      {"a." + rep(cat, 100), "a"},
  };
  for (const auto& c : cases) {
    std::string got = sanitize_file_name(c.in);
    EXPECT_EQ(got, c.out) << c.in;
    // Checked apart from the expected text, so that a new row with a wrong expectation still
    // cannot exceed the limit unnoticed.
    EXPECT_LE(got.size(), 255u) << c.in;
  }
}

// Lets the file system judge the shortened names: creating a file fails if a single name is longer
// than it accepts.
TEST(SanitizeFileName, LongNamesCanBeCreated) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  for (const std::string& text : {rep("人物", 150) + ".jpg", rep("猫", 300), std::string(400, 'x') + ".png"}) {
    fs::path p = dir / sanitize_file_name(text);
    put(p, "x");
    EXPECT_TRUE(fs::exists(p)) << p;
  }
}

// The number goes before the last extension, so archive.tar.gz becomes archive.tar_1.gz, and at
// the end of a name that has none. With a.txt and a_1.txt both taken, the first free one is
// a_2.txt. In a folder that does not exist the name comes back unchanged.
TEST(UniqueTargetPath, ProbesForAFreeName) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  put(dir / "a.txt", "");
  put(dir / "a_1.txt", "");
  put(dir / ".bashrc", "");
  put(dir / "archive.tar.gz", "");
  // fs::exists follows links and would call this name free, so the probe has to look at the entry
  // itself.
  fs::create_symlink(dir / "missing", dir / "dangling.txt");

  struct Case {
    fs::path folder;
    std::string name;
    std::string expected;
  };
  const Case cases[] = {
      {dir.path(), "free.txt", "free.txt"},           {dir.path(), "a.txt", "a_2.txt"},
      {dir.path(), ".bashrc", ".bashrc_1"},           {dir.path(), "archive.tar.gz", "archive.tar_1.gz"},
      {dir.path(), "dangling.txt", "dangling_1.txt"},  // a link is taken even if it leads nowhere
      {dir / "no-such-folder", "a.txt", "a.txt"},
  };
  for (const auto& c : cases) {
    UniqueTarget t = unique_target_path(c.folder, c.name);
    EXPECT_EQ(t.name, c.expected) << c.name;
    EXPECT_EQ(t.path, c.folder / c.expected) << c.name;
  }
}

TEST(UniqueTargetPath, ARunOfNumberedNamesGivesTheNextNumber) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  put(dir / "IMG.JPG", "");
  // Each new name is the next after the run, whatever its length; every one is taken in turn,
  // as a batch of same-named files takes them.
  for (int i = 1; i <= 700; ++i) {
    UniqueTarget t = unique_target_path(dir.path(), "IMG.JPG");
    ASSERT_EQ(t.name, "IMG_" + std::to_string(i) + ".JPG");
    // Taking the name is what moves the next round on; without it each call would give IMG_1.JPG
    // again.
    put(t.path, "");
  }
  // With a gap in the run, the name found is free all the same.
  fs::remove(dir / "IMG_350.JPG");
  UniqueTarget t = unique_target_path(dir.path(), "IMG.JPG");
  EXPECT_FALSE(fs::exists(t.path)) << t.name;
  // Either the gap or the number after the run is right, so the search is free to skip over
  // numbers instead of trying each in turn.
  EXPECT_TRUE(std::regex_match(t.name, std::regex(R"(IMG_(350|701)\.JPG)"))) << t.name;
}

// Once _1 to _999 are taken, the suffix becomes the current time in Unix seconds.
TEST(UniqueTargetPath, AfterNineHundredNinetyNineTheTimestampNameIsStillChecked) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  put(dir / "IMG.JPG", "");
  for (int i = 1; i <= 999; ++i) put(dir / ("IMG_" + std::to_string(i) + ".JPG"), "");

  // The clock may tick during the call, so the number is only required to lie between the two
  // readings.
  const long long before = std::time(nullptr);
  UniqueTarget t = unique_target_path(dir.path(), "IMG.JPG");
  const long long after = std::time(nullptr);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(t.name, m, std::regex(R"(IMG_(\d+)\.JPG)"))) << t.name;
  EXPECT_GE(std::stoll(m[1]), before);
  EXPECT_LE(std::stoll(m[1]), after);
  EXPECT_FALSE(fs::exists(t.path));

  // With the timestamp names of the next seconds taken as well, it keeps probing.
  for (long long s = after; s <= after + 5; ++s) put(dir / ("IMG_" + std::to_string(s) + ".JPG"), "");
  // The names for `after` and the five seconds that follow are taken, so a call within that time
  // finds its timestamp in use and has to add _1 to it.
  t = unique_target_path(dir.path(), "IMG.JPG");
  EXPECT_TRUE(std::regex_match(t.name, std::regex(R"(IMG_\d+_1\.JPG)"))) << t.name;
  EXPECT_FALSE(fs::exists(t.path));
}

// The names are 255, 253 and 255 bytes long. Adding "_1" would give 257, 255 and 257, so the first
// and third must lose part of their stem to make room, while the second just fits.
TEST(UniqueTargetPath, SuffixedNamesStayWithinTheNameLimit) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  for (const std::string& name : {std::string(251, 'x') + ".jpg", rep("猫", 83) + ".jpg", rep("猫", 85)}) {
    ASSERT_LE(name.size(), 255u);
    put(dir / name, "");
    UniqueTarget t = unique_target_path(dir.path(), name);
    EXPECT_LE(t.name.size(), 255u);
    // A cut in the middle of a three-byte character would leave invalid UTF-8, which to_valid_utf8
    // would change; equality shows the cut fell between characters.
    EXPECT_EQ(to_valid_utf8(t.name), t.name);
    EXPECT_NE(t.name, name);
    put(t.path, "");
    EXPECT_TRUE(fs::exists(t.path)) << t.name;
  }
}

TEST(AtomicWrite, WritesAndReplacesWithoutLeavingTemporaries) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  fs::path target = dir / "settings.json";
  ASSERT_TRUE(atomic_write(target, "{\"retention_days\":30}").ok());
  EXPECT_EQ(get(target), "{\"retention_days\":30}");
  ASSERT_TRUE(atomic_write(target, "{}").ok());
  EXPECT_EQ(get(target), "{}");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});

  // The mask can only be read by setting it, so it is put back at once. It belongs to the whole
  // process: a file created by another thread in between would get the wrong mode.
  mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The new file has the mode a plain open would give, for example 0644 under a mask of 022, and
  // not the 0600 typical of temporary files.
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

// Unlike atomic_write, atomic_create must not replace the target, whatever kind of entry holds the
// name.
TEST(AtomicCreate, NeverReplacesAnEntryThatAppearedMeanwhile) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  fs::path target = dir / "IMG_1.jpg";
  ASSERT_TRUE(atomic_create(target, "first").ok());
  EXPECT_EQ(get(target), "first");
  // A name taken by a file, a dangling link or a folder is refused and left as it was.
  fs::create_symlink(dir / "nowhere", dir / "link.jpg");
  fs::create_directory(dir / "folder.jpg");
  for (const char* name : {"IMG_1.jpg", "link.jpg", "folder.jpg"}) {
    auto st = atomic_create(dir / name, "second");
    ASSERT_FALSE(st.ok()) << name;
    EXPECT_EQ(st.error, "目标文件已存在: " + (dir / name).string());
  }
  EXPECT_EQ(get(target), "first");
  EXPECT_TRUE(fs::is_symlink(dir / "link.jpg"));
  // The list also shows that the three refused calls left no temporary file.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"IMG_1.jpg", "folder.jpg", "link.jpg"}));
}

TEST(AtomicWrite, Failures) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());

  // missing folder: nothing is created
  auto s = atomic_write(dir / "missing" / "a.json", "x");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error, "写入临时文件失败: No such file or directory");
  EXPECT_FALSE(fs::exists(dir / "missing"));

  // the rename fails (the target is a folder): the temporary file is removed
  fs::create_directory(dir / "taken");
  put(dir / "taken" / "inside", "");
  s = atomic_write(dir / "taken", "x");
  ASSERT_FALSE(s.ok());
  // Only the prefix is compared; the system's text after it is left open.
  EXPECT_TRUE(s.error.starts_with("替换文件失败: ")) << s.error;
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"taken"});

  // the write fails (file too large): old content kept, the temporary file is removed
  put(dir / "big.bin", "old");
  {
    // 100,000 bytes against a cap of 4096 make the write fail after it has begun. The scope lifts
    // the cap before the checks run.
    FileSizeCap limit(4096);
    s = atomic_write(dir / "big.bin", std::string(100000, 'n'));
  }
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error, "写入临时文件失败: File too large");
  EXPECT_EQ(get(dir / "big.bin"), "old");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"big.bin", "taken"}));
}

// A writer that opened the fixed name faces.json.tmp would follow the link and overwrite victim.
// The content of victim shows whether that happened.
TEST(AtomicWrite, DoesNotFollowALinkPlantedAtTheOldTemporaryName) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  put(dir / "victim", "keep");
  fs::create_symlink(dir / "victim", dir / "faces.json.tmp");
  ASSERT_TRUE(atomic_write(dir / "faces.json", "[]").ok());
  EXPECT_EQ(get(dir / "victim"), "keep");
  EXPECT_EQ(get(dir / "faces.json"), "[]");
}

// Eight threads replace one file 30 times each while another keeps reading it. Each version is 64
// KiB of a single letter, so a read of another length or with two different letters has seen a
// half-written file.
TEST(AtomicWrite, ConcurrentWritersAndReadersSeeWholeFiles) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  fs::path target = dir / "faces.json";
  constexpr size_t kSize = 64 * 1024;
  // The file must exist before the reader starts, because get() gives an empty string for a
  // missing file and that would count as torn.
  ASSERT_TRUE(atomic_write(target, std::string(kSize, 'a')).ok());

  std::atomic<bool> stop{false};
  std::atomic<int> torn{0}, failures{0};
  std::thread reader([&] {
    while (!stop) {
      std::string c = get(target);
      // The size is compared first, so c[0] is looked at only when the content is not empty.
      if (c.size() != kSize || c.find_first_not_of(c[0]) != std::string::npos) ++torn;
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 8; ++w)
    writers.emplace_back([&, w] {
      const std::string content(kSize, static_cast<char>('b' + w));
      for (int i = 0; i < 30; ++i)
        if (!atomic_write(target, content).ok()) ++failures;
    });
  // Writers are joined before stop is set, so the reader covers the whole time of writing. Results
  // are checked only after all joins: leaving the function with a thread still joinable would end
  // the process.
  for (auto& t : writers) t.join();
  stop = true;
  reader.join();

  EXPECT_EQ(failures, 0);
  EXPECT_EQ(torn, 0);
  std::string last = get(target);
  EXPECT_EQ(last.size(), kSize);
  EXPECT_EQ(last.find_first_not_of(last[0]), std::string::npos);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"faces.json"});
}

TEST(MoveFile, SameVolume) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  put(dir / "a.jpg", "pixels");
  ASSERT_TRUE(move_file(dir / "a.jpg", dir / "b.jpg").ok());
  EXPECT_FALSE(fs::exists(dir / "a.jpg"));
  EXPECT_EQ(get(dir / "b.jpg"), "pixels");

  auto s = move_file(dir / "gone.jpg", dir / "c.jpg");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error, "No such file or directory");
  EXPECT_FALSE(fs::exists(dir / "c.jpg"));
}

// The same checks run with the target beside the source and on /dev/shm, which is usually another
// device, where a move cannot be a plain rename.
TEST(MoveFile, NeverOverwrites) {
  TempDir local;
  TempDir shm("/dev/shm");
  ASSERT_TRUE(local.ok());
  for (const fs::path& target_dir : {local.path(), shm.path()}) {
    // An empty path means no folder could be made on /dev/shm, and that round is left out.
    if (target_dir.empty()) continue;
    put(local / "src.jpg", "new");
    put(target_dir / "dst.jpg", "old");
    fs::create_symlink(target_dir / "nowhere", target_dir / "link.jpg");
    auto s = move_file(local / "src.jpg", target_dir / "dst.jpg");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error, "目标文件已存在: " + (target_dir / "dst.jpg").string());
    EXPECT_EQ(get(local / "src.jpg"), "new");
    EXPECT_EQ(get(target_dir / "dst.jpg"), "old");
    s = move_file(local / "src.jpg", target_dir / "link.jpg");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error, "目标文件已存在: " + (target_dir / "link.jpg").string());
    // The link must still be a link: neither replaced nor written through.
    EXPECT_TRUE(fs::is_symlink(target_dir / "link.jpg"));
    fs::remove(target_dir / "link.jpg");
  }
}

TEST(CopyFileNew, CopiesAWholeNewFileAndNeverReplacesOrLeavesAPartOne) {
  TempDir dir;
  std::string content(2 * 1024 * 1024 + 5, '\0');
  // The pattern repeats every 253 bytes, which does not divide any power-of-two block size, so a
  // block that is lost, doubled or out of place changes the content.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 253);
  put(dir / "src.jpg", content);
  // Set explicitly, since chmod ignores the umask; 0640 differs from the usual default of 0644, so
  // the check below shows that the mode was copied.
  ASSERT_EQ(::chmod((dir / "src.jpg").c_str(), 0640), 0);
  fs::create_directory(dir / "out");
  ASSERT_TRUE(copy_file_new(dir / "src.jpg", dir / "out/a.jpg").ok());
  EXPECT_EQ(get(dir / "out/a.jpg"), content);
  EXPECT_EQ(get(dir / "src.jpg"), content);
  struct stat st;
  ASSERT_EQ(::stat((dir / "out/a.jpg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // An existing name, a link included, is never replaced.
  put(dir / "out/b.jpg", "old");
  fs::create_symlink(dir / "nowhere", dir / "out/link.jpg");
  for (const char* name : {"a.jpg", "b.jpg", "link.jpg"}) {
    Status s = copy_file_new(dir / "src.jpg", dir / "out" / name);
    EXPECT_EQ(s.error, "目标文件已存在: " + (dir / "out" / name).string());
  }
  EXPECT_EQ(get(dir / "out/b.jpg"), "old");

  // A copy that fails half-way leaves nothing; a folder is no file to copy.
  Status s;
  {
    // The source is over 2 MiB, so a cap of 64 KiB stops the copy after part of it may have been
    // written.
    FileSizeCap limit(64 * 1024);
    s = copy_file_new(dir / "src.jpg", dir / "out/c.jpg");
  }
  EXPECT_EQ(s.error, "File too large");
  EXPECT_EQ(copy_file_new(dir / "out", dir / "out/d").error, "Is a directory");
  EXPECT_EQ(copy_file_new(dir / "gone.jpg", dir / "out/e.jpg").error, "No such file or directory");
  EXPECT_EQ(names_in(dir / "out"), (std::vector<std::string>{"a.jpg", "b.jpg", "link.jpg"}));
}

// Gives each test two fresh folders on different devices. A rename between them is impossible, so
// move_file has to copy and then delete. If /dev/shm is unusable or on the same device, the test
// is skipped rather than passed, because the copying path would not have been reached.
class CrossDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    // The ordinary folder is required, so its absence is a failure; only the lack of /dev/shm is a
    // reason to skip.
    ASSERT_TRUE(from_.ok());
    if (!to_.ok()) GTEST_SKIP() << "/dev/shm is not usable here";
    struct stat a, b;
    ASSERT_EQ(::stat(from_.path().c_str(), &a), 0);
    ASSERT_EQ(::stat(to_.path().c_str(), &b), 0);
    if (a.st_dev == b.st_dev) GTEST_SKIP() << "the temporary folder and /dev/shm are on one device";
  }
  TempDir from_;
  TempDir to_{"/dev/shm"};
};

TEST_F(CrossDevice, CopiesKeepingContentTimeAndModeThenDeletesTheSource) {
  std::string content(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 % 251);
  fs::path src = from_ / "IMG_0001.JPG";
  put(src, content);
  ASSERT_EQ(::chmod(src.c_str(), 0640), 0);
  // The first entry is the access time, the second the modification time. They are set after the
  // content is written, because writing would move the modification time on.
  const struct timespec times[2] = {{1600000000, 0}, {1500000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, src.c_str(), times, 0), 0);

  fs::path dst = to_ / "IMG_0001.JPG";
  auto s = move_file(src, dst);
  ASSERT_TRUE(s.ok()) << s.error;
  EXPECT_FALSE(fs::exists(src));
  EXPECT_EQ(get(dst), content);
  struct stat st;
  ASSERT_EQ(::stat(dst.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);
  // The odd nanoseconds would be lost if the time were carried over in whole seconds or
  // microseconds.
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
  EXPECT_EQ(names_in(to_.path()), std::vector<std::string>{"IMG_0001.JPG"});
}

TEST_F(CrossDevice, AFailedCopyLeavesNoPartialFile) {
  fs::path src = from_ / "big.mov";
  put(src, std::string(256 * 1024, 'v'));
  Status s;
  {
    FileSizeCap limit(64 * 1024);
    s = move_file(src, to_ / "big.mov");
  }
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error, "File too large");
  EXPECT_TRUE(names_in(to_.path()).empty());
  // The source may go only after a complete copy, so after the failure it still has all its bytes.
  EXPECT_EQ(get(src).size(), 256u * 1024);

  // A folder is not copied.
  fs::create_directory(from_ / "folder");
  s = move_file(from_ / "folder", to_ / "folder");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error, "Is a directory");
  EXPECT_TRUE(names_in(to_.path()).empty());
}

TEST_F(CrossDevice, ASourceThatCannotBeDeletedIsReportedAndTheCopyStays) {
  fs::path locked = from_ / "locked";
  fs::create_directory(locked);
  put(locked / "a.jpg", "pixels");
  // Setting the attribute needs privileges as well as support from the file system, so the test is
  // skipped where it fails.
  if (!set_append_only(locked, true)) GTEST_SKIP() << "the file system has no append-only folders";
  auto s = move_file(locked / "a.jpg", to_ / "a.jpg");
  // Cleared before any assertion, since an ASSERT that fails returns at once and the temporary
  // folder could then not be deleted.
  set_append_only(locked, false);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error, "Operation not permitted");
  EXPECT_EQ(get(locked / "a.jpg"), "pixels");
  // The finished copy is kept although the move is reported as failed, so the file is then in both
  // places.
  EXPECT_EQ(get(to_ / "a.jpg"), "pixels");
  EXPECT_EQ(names_in(to_.path()), std::vector<std::string>{"a.jpg"});
}

// Times are given in UTC and the fraction is cut off, not rounded: 43200 s and 999999999 ns is
// still 12:00:00. One nanosecond before 1970 has tv_sec -1 and is unknown, as is a second count
// whose year is too large.
TEST(FormatFileTime, Table) {
  struct Case {
    struct timespec t;
    const char* text;
  };
  const Case cases[] = {
      {{-1, 0}, "unknown"},
      {{-1, 999999999}, "unknown"},  // 1969-12-31 23:59:59.999
      {{0, 0}, "1970-01-01 00:00:00"},
      {{43200, 999999999}, "1970-01-01 12:00:00"},
      {{1709622489, 500000000}, "2024-03-05 07:08:09"},
      {{LLONG_MAX, 0}, "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_file_time(c.t), c.text) << c.t.tv_sec;
}

TEST(FileKinds, ImagesAndVideos) {
  struct Case {
    const char* path;
    bool image;
    bool video;
  };
  const Case cases[] = {
      {"PHOTO.HEIC", true, false},
      {"/x/y/a.jpeg", true, false},
      {"b.Tiff", true, false},
      {"x.jpg.bak", false, false},
      {".jpg", false, false},
      {"noext", false, false},
      {"dir.jpg/file", false, false},
      {"clip.M2TS", false, true},
      {"a.mp4", false, true},
      {".mp4", false, false},
      {"a.", false, false},
      // The Kelvin sign lower-cases to "k": the full Unicode lower case of the extension.
      {"clip.M\u212AV", false, true},
      {"x.\u212Ajpg", false, false},
  };
  // Each path goes through both functions, so a row also shows that an image is not taken for a
  // video or the other way round.
  for (const auto& c : cases) {
    EXPECT_EQ(is_image_file(c.path), c.image) << c.path;
    EXPECT_EQ(is_video_file(c.path), c.video) << c.path;
  }
}

TEST(Utf8Text, InvalidSequencesBecomeReplacementCharacters) {
  const std::string r = "\uFFFD";
  struct Case {
    std::string in;
    std::string out;
  };
  // A sequence that starts correctly but is cut off becomes one replacement, so \xe4\xb8 gives
  // one. Where the second byte can never follow the first, each byte counts alone: \xed\xa0\x80
  // gives three. The literal after \xff is split because the b would otherwise be read as another
  // hex digit.
  const Case cases[] = {
      {"plain", "plain"},
      {"中文😀", "中文😀"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"a\xff"
       "b",
       "a" + r + "b"},
      {"\xe4\xb8", r},  // a cut-off character is one replacement
      {"\xe4\xb8"
       "x",
       r + "x"},
      {"\xed\xa0\x80", r + r + r},          // a surrogate
      {"\xc0\xaf", r + r},                  // an overlong form
      {"\xf4\x90\x80\x80", r + r + r + r},  // beyond U+10FFFF
      {"\x80\x80", r + r},
  };
  for (const auto& c : cases) EXPECT_EQ(to_valid_utf8(c.in), c.out) << c.in;
}

TEST(Utf8Text, NonUtf8FileName) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  put(dir / "bad\xff.jpg", "x");
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(dir.path())) found.push_back(e.path());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(path_to_string(found[0].filename()), "bad\uFFFD.jpg");
  EXPECT_EQ(path_to_string(found[0]), path_to_string(dir.path()) + "/bad\uFFFD.jpg");
  EXPECT_TRUE(is_image_file(found[0]));
  // The JSON library refuses to write invalid UTF-8, so a file name has to go through
  // path_to_string before it is put into JSON.
  EXPECT_THROW((void)ojson(found[0].filename().string()).dump(), ojson::exception);
  EXPECT_NO_THROW((void)ojson(path_to_string(found[0])).dump());
}
