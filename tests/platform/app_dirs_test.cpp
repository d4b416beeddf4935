/*
 * Checks which per-user folders come out of the environment variables and the password entry, and
 * with which mode private folders are made. The table tests set the variables through guards for
 * one pass of the loop and compare the path; the last test makes real folders and reads their
 * permission bits.
 */
#include "platform/app_dirs.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "audit_log/log_test_support.h"

namespace orvanta::platform {
namespace {

namespace fs = std::filesystem;
using orvanta::testing::EnvGuard;
using orvanta::testing::TempDir;

// The expected home when HOME is unset or empty. It is an empty path if the user has no entry.
fs::path passwd_home() {
  struct passwd* pw = ::getpwuid(::getuid());
  return pw != nullptr && pw->pw_dir != nullptr ? fs::path(pw->pw_dir) : fs::path();
}

// An unset, empty or relative XDG_DATA_HOME counts as not set, and the next choice is the home
// folder. An empty HOME is treated like a missing one.
TEST(AppDirs, UserDataFolderNeverATemporaryOne) {
  struct Case {
    const char* what;
    const char* xdg;
    const char* home;
    fs::path expected;
  };
  const Case cases[] = {
      {"xdg", "/data/xdg", "/home/u", "/data/xdg/orvanta"},
      {"xdg relative is ignored", "rel/xdg", "/home/u", "/home/u/.local/share/orvanta"},
      {"xdg empty", "", "/home/u", "/home/u/.local/share/orvanta"},
      {"no xdg", nullptr, "/home/u", "/home/u/.local/share/orvanta"},
      {"no xdg, no home", nullptr, nullptr, passwd_home() / ".local/share/orvanta"},
      {"no xdg, empty home", nullptr, "", passwd_home() / ".local/share/orvanta"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EnvGuard xdg("XDG_DATA_HOME", c.xdg);
    EnvGuard home("HOME", c.home);
    EXPECT_EQ(roaming_app_dir(), c.expected);
  }
}

TEST(AppDirs, LocalFolderIsTheUserStateFolder) {
  struct Case {
    const char* xdg;
    const char* home;
    fs::path expected;
  };
  const Case cases[] = {
      {"/state/xdg", "/home/u", "/state/xdg/orvanta"},
      {"rel", "/home/u", "/home/u/.local/state/orvanta"},
      {nullptr, "/home/u", "/home/u/.local/state/orvanta"},
      {nullptr, nullptr, passwd_home() / ".local/state/orvanta"},
  };
  for (const auto& c : cases) {
    EnvGuard xdg("XDG_STATE_HOME", c.xdg);
    // Points the data folder elsewhere, so a mix-up of data and state variables would show in the
    // result.
    EnvGuard data("XDG_DATA_HOME", "/data/elsewhere");
    EnvGuard home("HOME", c.home);
    EXPECT_EQ(local_app_dir(), c.expected);
  }
}

TEST(AppDirs, PrivateFoldersAreMadeWithMode0700) {
  TempDir tmp;
  // Mode 0750 differs from 0700, so the check below can tell whether the existing parent was
  // changed.
  fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  const fs::path dir = tmp.path() / "a" / "b" / "c";
  ASSERT_TRUE(ensure_private_dir(dir).ok());
  for (const fs::path& p : {tmp.path() / "a", tmp.path() / "a" / "b", dir}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_all);
  }
  // Existing folders are left as they are.
  EXPECT_EQ(fs::status(tmp.path()).permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  // Calling it again for a folder that is already there succeeds.
  EXPECT_TRUE(ensure_private_dir(dir).ok());

  // A plain file in the middle of the path makes creation fail, and the message has to name it.
  orvanta::testing::write_file(tmp.path() / "file", "x");
  auto err = ensure_private_dir(tmp.path() / "file" / "sub");
  ASSERT_FALSE(err.ok());
  EXPECT_NE(err.error.find("file"), std::string::npos) << err.error;
}

}  // namespace
}  // namespace orvanta::platform
