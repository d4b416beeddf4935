// Moves and new files on a FUSE exFAT volume, the usual format of USB sticks and SD cards. Its
// driver knows neither the no-replace rename nor hard links, so the helpers take their last
// fallback there. The volume is a real exFAT image on a loop device, mounted with exfat-fuse.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "util/file_helpers.h"

using namespace orvanta;

namespace {

std::string run(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) {
    if (status) *status = -1;
    return out;
  }
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  int rc = ::pclose(p);
  if (status) *status = rc;
  return out;
}

bool have(const char* tool) {
  int rc = 0;
  run(std::string("command -v ") + tool + " >/dev/null", &rc);
  return rc == 0;
}

void put(const fs::path& p, std::string_view content) { std::ofstream(p, std::ios::binary) << content; }

std::string get(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class ExfatVolume : public ::testing::Test {
 protected:
  void SetUp() override {
    // Attaching a loop device and mounting need root; CI runs as root.
    if (::geteuid() != 0) GTEST_SKIP() << "mounting an exFAT image needs root";
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse on this machine";
    for (const char* tool : {"mkfs.exfat", "mount.exfat-fuse", "losetup"})
      if (!have(tool)) FAIL() << tool << " is not installed (Debian exfat-fuse, exfatprogs; tools/setup installs them)";

    char tmpl[] = "/tmp/orvanta-exfat-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    image_ = base_ / "volume.img";
    mount_ = base_ / "mnt";
    fs::create_directory(mount_);
    int rc = 0;
    std::string out = run("truncate -s 32M '" + image_.string() + "' && mkfs.exfat '" + image_.string() + "'", &rc);
    ASSERT_EQ(rc, 0) << out;
    loop_ = run("losetup -f --show '" + image_.string() + "'", &rc);
    while (!loop_.empty() && (loop_.back() == '\n' || loop_.back() == ' ')) loop_.pop_back();
    if (rc != 0 || loop_.rfind("/dev/", 0) != 0) {
      loop_.clear();
      GTEST_SKIP() << "no loop device could be attached: " << out;
    }
    out = run("mount.exfat-fuse '" + loop_ + "' '" + mount_.string() + "'", &rc);
    if (rc != 0) GTEST_SKIP() << "exfat-fuse cannot mount here: " << out;
    mounted_ = true;
  }

  void TearDown() override {
    if (mounted_) run("umount '" + mount_.string() + "' || fusermount -u '" + mount_.string() + "'");
    if (!loop_.empty()) run("losetup -d '" + loop_ + "'");
    std::error_code ec;
    if (!base_.empty()) fs::remove_all(base_, ec);
  }

  fs::path base_, image_, mount_;
  std::string loop_;
  bool mounted_ = false;
};

TEST_F(ExfatVolume, MoveNeverOverwritesAndLeavesNoPlaceholder) {
  const fs::path a = mount_ / "a.jpg", b = mount_ / "b.jpg";
  put(a, "first");
  put(b, "second");
  Status s = move_file(a, b);
  EXPECT_EQ(s.error, "目标文件已存在: " + b.string());
  EXPECT_EQ(get(a), "first");
  EXPECT_EQ(get(b), "second");

  // A source that is not there: nothing appears under the target name.
  const fs::path c = mount_ / "c.jpg";
  EXPECT_FALSE(move_file(mount_ / "missing.jpg", c).ok());
  EXPECT_FALSE(fs::exists(c));

  ASSERT_TRUE(move_file(a, c).ok());
  EXPECT_FALSE(fs::exists(a));
  EXPECT_EQ(get(c), "first");
}

// Two movers race for one free name, round after round: exactly one wins, the other is refused,
// and both photos still exist somewhere.
TEST_F(ExfatVolume, RacingMovesOntoOneNameLoseNothing) {
  for (int round = 0; round < 100; ++round) {
    const fs::path x = mount_ / "x.jpg", y = mount_ / "y.jpg", target = mount_ / "t.jpg";
    put(x, "x");
    put(y, "y");
    std::atomic<int> go{0};
    Status sx, sy;
    std::thread tx([&] {
      while (go.load() == 0) {
      }
      sx = move_file(x, target);
    });
    std::thread ty([&] {
      while (go.load() == 0) {
      }
      sy = move_file(y, target);
    });
    go = 1;
    tx.join();
    ty.join();
    ASSERT_NE(sx.ok(), sy.ok()) << "round " << round << ": " << (sx.ok() ? std::string("ok") : sx.error) << " / "
                                << (sy.ok() ? std::string("ok") : sy.error);
    const fs::path& loser = sx.ok() ? y : x;
    EXPECT_EQ(get(target), sx.ok() ? "x" : "y");
    EXPECT_EQ(get(loser), sx.ok() ? "y" : "x");
    fs::remove(target);
    fs::remove(loser);
  }
}

TEST_F(ExfatVolume, RacingNewFilesOntoOneNameOverwriteNothing) {
  for (int round = 0; round < 100; ++round) {
    const fs::path target = mount_ / "copy.jpg";
    std::atomic<int> go{0};
    Status s1, s2;
    std::thread t1([&] {
      while (go.load() == 0) {
      }
      s1 = atomic_create(target, "one");
    });
    std::thread t2([&] {
      while (go.load() == 0) {
      }
      s2 = atomic_create(target, "two");
    });
    go = 1;
    t1.join();
    t2.join();
    ASSERT_NE(s1.ok(), s2.ok()) << "round " << round;
    EXPECT_EQ(get(target), s1.ok() ? "one" : "two");
    EXPECT_EQ((s1.ok() ? s2 : s1).error, "目标文件已存在: " + target.string());
    fs::remove(target);
    // Nothing else is left in the folder: no temporary file, no placeholder.
    EXPECT_TRUE(fs::is_empty(mount_)) << "round " << round;
  }
}

// From another volume onto the stick: the copy's last step claims the name the same way.
TEST_F(ExfatVolume, CrossVolumeMoveOntoATakenNameKeepsBoth) {
  const fs::path src = base_ / "from-disk.jpg", dst = mount_ / "on-stick.jpg";
  put(src, "disk");
  put(dst, "stick");
  EXPECT_EQ(move_file(src, dst).error, "目标文件已存在: " + dst.string());
  EXPECT_EQ(get(src), "disk");
  EXPECT_EQ(get(dst), "stick");
  fs::remove(dst);
  ASSERT_TRUE(move_file(src, dst).ok());
  EXPECT_EQ(get(dst), "disk");
  EXPECT_FALSE(fs::exists(src));
}

}  // namespace
