// Network shares against a real SMB server, GVfs and the real share program. These run under
// tests/smb/with_samba.sh (the CTest test smb_integration), which starts the server on the
// loopback interface of a private network namespace and sets ORVANTA_SMB_SERVER.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "commands/files.h"
#include "commands/organize.h"
#include "commands/smb.h"
#include "platform/smb.h"
#include "support/recording.h"
#include "support/temp_dir.h"
#include "util/json.h"

namespace fs = std::filesystem;
using namespace orvanta;

namespace {

using orvanta::testing::read_bytes;

class SmbLive : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* server = std::getenv("ORVANTA_SMB_SERVER");
    if (server == nullptr) GTEST_SKIP() << "needs the SMB server of tests/smb/with_samba.sh (CTest: smb_integration)";
    server_ = server;
    saved_ = platform::share_setup();
    platform::share_setup().program = fs::path(ORVANTA_BINARY_DIR) / "orvanta-net";
    platform::share_setup().share_root.clear();
  }
  void TearDown() override {
    if (!server_.empty()) platform::share_setup() = saved_;
  }
  std::string unc(const std::string& share) const { return "\\\\" + server_ + "\\" + share; }

  std::string server_;
  platform::ShareSetup saved_;
};

TEST_F(SmbLive, ConnectUseListAndDisconnect) {
  // A wrong password fails once, with the server's refusal.
  auto wrong = connect_share(server_, "photo", "root", "not-the-password", false);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error.rfind("连接失败: ", 0), 0u) << wrong.error;
  EXPECT_FALSE(platform::share_path_reachable(unc("photo")));

  // A share that does not exist.
  auto missing = connect_share(server_, "nothere", {}, {}, false);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error.rfind("连接失败: ", 0), 0u) << missing.error;

  // The right password: the file reads through the mapped path.
  auto ok = connect_share(server_, "photo", "root", "pw", true);
  ASSERT_TRUE(ok.ok()) << ok.error;
  EXPECT_EQ(ok.value->unc_path, unc("photo"));
  EXPECT_TRUE(ok.value->newly_connected);
  const std::string local = platform::to_native_path(unc("photo") + "\\a.txt");
  EXPECT_EQ(local, (platform::share_root() / server_ / "photo" / "a.txt").string());
  EXPECT_EQ(read_bytes(local), "hello from the share\n");
  auto again = connect_share(server_, "photo", "root", "pw", true);
  ASSERT_TRUE(again.ok()) << again.error;
  EXPECT_FALSE(again.value->newly_connected);

  // The share as a work folder.
  Registry registry;
  register_folder_commands(registry);
  json args = {{"paths", {unc("photo")}}};
  auto stats = orvanta::testing::call(registry, "get_directory_stats", args.dump());
  ASSERT_TRUE(stats.ok) << stats.text;
  EXPECT_NE(stats.text.find("\"total_files\":1"), std::string::npos) << stats.text;

  // An organise with a folder of the share as its source: the file moves off the share into a
  // local folder (a move across file systems), keeping its content and modification time.
  const fs::path inbox = platform::to_native_path(unc("photo") + "\\in");
  fs::create_directories(inbox);
  { std::ofstream(inbox / "b.txt", std::ios::binary) << "from the share\n"; }
  const auto mtime = fs::last_write_time(inbox / "b.txt");
  orvanta::testing::TempDir local_target;
  register_organize_commands(registry);
  json organize_args = {{"sourceDirs", {unc("photo") + "\\in"}},
                        {"targetDir", local_target.path().string()},
                        {"rule", {{"tags", json::array()}, {"time_source", "modified"}}}};
  auto organized = orvanta::testing::call(registry, "organize_files_async", organize_args.dump());
  ASSERT_TRUE(organized.ok) << organized.text;
  auto rows = json::parse(organized.text);
  ASSERT_EQ(rows.size(), 1u) << organized.text;
  EXPECT_TRUE(rows[0]["success"].get<bool>()) << organized.text;
  const fs::path moved = rows[0]["target_path"].get<std::string>();
  EXPECT_EQ(moved.parent_path(), local_target.path());
  EXPECT_EQ(read_bytes(moved), "from the share\n");
  EXPECT_EQ(fs::last_write_time(moved), mtime);
  EXPECT_FALSE(fs::exists(inbox / "b.txt"));
  fs::remove(inbox);

  auto listed = list_connected_shares();
  ASSERT_TRUE(listed.ok()) << listed.error;
  ASSERT_EQ(listed.value->size(), 1u);
  EXPECT_EQ((*listed.value)[0].unc_path, unc("photo"));
  EXPECT_EQ((*listed.value)[0].server, server_);
  EXPECT_EQ((*listed.value)[0].share, "photo");
  for (const auto& s : *listed.value) EXPECT_TRUE(s.accessible) << s.unc_path;

  // A guest share, without a user name: no password is asked for.
  auto guest = connect_share(server_, "guest", {}, {}, false);
  ASSERT_TRUE(guest.ok()) << guest.error;
  EXPECT_TRUE(guest.value->newly_connected);
  EXPECT_EQ(read_bytes(platform::to_native_path(unc("guest") + "\\g.txt")), "guest file\n");
  auto both = list_connected_shares();
  ASSERT_TRUE(both.ok()) << both.error;
  EXPECT_EQ(both.value->size(), 2u);
  EXPECT_TRUE(disconnect_share(unc("guest")).ok());

  // Disconnect, and a second time.
  auto off = disconnect_share(unc("photo"));
  EXPECT_TRUE(off.ok()) << off.error;
  EXPECT_FALSE(platform::share_path_reachable(unc("photo")));
  auto twice = disconnect_share(unc("photo"));
  EXPECT_EQ(twice.error.rfind("断开失败: ", 0), 0u) << twice.error;
  auto none = list_connected_shares();
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none.value->empty());
}

}  // namespace
