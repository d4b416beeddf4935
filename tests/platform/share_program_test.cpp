#include "platform/share_program.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "commands/smb.h"
#include "platform/smb.h"

namespace fs = std::filesystem;
using namespace orvanta;
using namespace orvanta::platform;

namespace {

using Words = std::vector<std::string>;

// Connecting needs a /persistent word and disconnecting needs /y. The word after "/user:" is taken
// as it stands: in the fourth case "/persistent:yes" is the user name and the "/persistent:no"
// behind it decides. "bob" without a /persistent word is refused.
TEST(ShareProgram, CommandLines) {
  struct Case {
    Words args;
    bool ok;
    ShareCommand::Kind kind;
    std::optional<std::string> user;
    bool persistent;
  } cases[] = {
      {{"use"}, true, ShareCommand::Kind::list, {}, false},
      {{"use", "\\\\s\\sh", "/persistent:no"}, true, ShareCommand::Kind::connect, {}, false},
      {{"use", "\\\\s\\sh", "/persistent:yes"}, true, ShareCommand::Kind::connect, {}, true},
      {{"use", "\\\\s\\sh", "/user:", "/persistent:yes", "/persistent:no"},
       true,
       ShareCommand::Kind::connect,
       "/persistent:yes",
       false},
      {{"use", "\\\\s\\sh", "/user:", "  ", "/persistent:no"}, true, ShareCommand::Kind::connect, "  ", false},
      {{"use", "\\\\s\\sh", "/delete", "/y"}, true, ShareCommand::Kind::disconnect, {}, false},
      {{"use", "\\\\s\\sh"}, false, {}, {}, false},
      {{"use", "\\\\s\\sh", "/user:", "bob"}, false, {}, {}, false},
      {{"use", "\\\\s\\sh", "/persistent:maybe"}, false, {}, {}, false},
      {{"use", "\\\\s\\sh", "/delete"}, false, {}, {}, false},
      {{}, false, {}, {}, false},
      {{"view"}, false, {}, {}, false},
  };
  for (const auto& c : cases) {
    auto cmd = parse_share_command(c.args);
    ASSERT_EQ(cmd.has_value(), c.ok) << c.args.size();
    // A refused command line has no fields to compare.
    if (!cmd) continue;
    EXPECT_EQ(cmd->kind, c.kind);
    EXPECT_EQ(cmd->user, c.user);
    EXPECT_EQ(cmd->persistent, c.persistent);
  }
}

TEST(ShareProgram, NamesThatReachGvfsAreCheckedAndEncoded) {
  EXPECT_EQ(share_uri("127.0.0.1", "photo"), "smb://127.0.0.1/photo/");
  // Reserved characters are percent-encoded so that they stay part of the share name: "@" becomes
  // %40 and "%" itself %25. Other text is encoded byte by byte in UTF-8.
  EXPECT_EQ(share_uri("nas", "a@b#c%d;e"), "smb://nas/a%40b%23c%25d%3Be/");
  EXPECT_EQ(share_uri("nas", "照片"), "smb://nas/%E7%85%A7%E7%89%87/");
  for (const char* host : {"nas", "NAS-1", "127.0.0.1", "a.b.example"}) EXPECT_TRUE(is_connectable_host(host)) << host;
  // Hosts are checked more strictly than shares: a port, an "@", an empty label or a hyphen at the
  // edge is refused, and so is 照片, which is accepted as a share.
  for (const char* host : {"", "a@b", "a b", "-a", "a-", "a..b", "a:445", "照片", "a\tb", "a%40b"}) {
    EXPECT_FALSE(is_connectable_host(host)) << host;
  }
  for (const char* share : {"photo", "照片", "a@b", "a%b"}) EXPECT_TRUE(is_connectable_share(share)) << share;
  // Spaces are refused in their Unicode forms too, such as U+3000 and U+00A0, and so are names
  // that would act as a path: ".", ".." and "a/b".
  for (const char* share :
       {"", ".", "..", "a b", "a\tb", "a\nb", "a\u3000b", "a\u00A0b", "a\u2003b", "a\u0085b", "a/b"}) {
    EXPECT_FALSE(is_connectable_share(share)) << share;
  }
  EXPECT_EQ(split_domain_user("DOM\\bob"), (std::pair<std::optional<std::string>, std::string>{"DOM", "bob"}));
  EXPECT_EQ(split_domain_user("bob"), (std::pair<std::optional<std::string>, std::string>{std::nullopt, "bob"}));
  // Doubled and trailing backslashes are tolerated. A third part or forward slashes are not.
  EXPECT_EQ(split_share_target("\\\\s\\\\sh\\"), (std::pair<std::string, std::string>{"s", "sh"}));
  EXPECT_EQ(split_share_target("\\\\s\\sh\\x"), std::nullopt);
  EXPECT_EQ(split_share_target("//s/sh"), std::nullopt);
}

// The application reads the program's own listing back to the shares it linked.
TEST(ShareProgram, TheListingOfTheRealProgramParsesBack) {
  // The process id keeps parallel runs apart, and the removal clears what an earlier run with the
  // same id left behind.
  fs::path run = fs::temp_directory_path() / ("orvanta-net-" + std::to_string(::getpid()));
  fs::remove_all(run);
  fs::path root = run / "orvanta" / "smb";
  fs::create_directories(root / "127.0.0.1");
  fs::create_directories(root / "nas" / "照片");
  fs::create_directories(run / "target");
  fs::create_symlink(run / "target", root / "127.0.0.1" / "photo");
  // "gone" is not created, so this link dangles: it has to be listed but not be accessible.
  fs::create_symlink(run / "gone", root / "nas" / "old");

  const char* old = std::getenv("XDG_RUNTIME_DIR");
  // Copied before setenv, which may invalidate the pointer from getenv.
  std::string keep = old ? old : "";
  ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
  auto saved = share_setup();
  // The started program inherits XDG_RUNTIME_DIR from this process, so it lists the tree built
  // above.
  share_setup().program = fs::path(ORVANTA_BINARY_DIR) / "orvanta-net";
  share_setup().share_root.clear();

  auto out = list_connected_shares();
  auto raw = run_program(share_program(), {"net", "use"}, std::nullopt);
  auto bad = run_program(share_program(), {"net", "use", "\\\\a\\b"}, std::nullopt);

  // Settings, environment and folder are put back before the first check, because a failed ASSERT
  // returns at once and would skip it.
  share_setup() = saved;
  if (old) {
    ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  fs::remove_all(run);

  EXPECT_EQ(raw.exit_code, 0);
  // Sorted by server and then by share; "old" comes before 照片 in byte order.
  EXPECT_EQ(raw.out, format_share_listing({{"127.0.0.1", "photo"}, {"nas", "old"}, {"nas", "照片"}}));
  ASSERT_TRUE(out.ok()) << out.error;
  const auto& shares = *out.value;
  ASSERT_EQ(shares.size(), 3u) << raw.out;
  EXPECT_EQ(to_compact(to_json(shares[0])),
            R"({"unc_path":"\\\\127.0.0.1\\photo","server":"127.0.0.1","share":"photo","accessible":true})");
  EXPECT_EQ(shares[1].unc_path, "\\\\nas\\old");
  EXPECT_FALSE(shares[1].accessible);  // a dangling link
  EXPECT_EQ(shares[2].share, "照片");
  EXPECT_TRUE(shares[2].accessible);  // a plain folder is as good as a link
  // A target without a /persistent word is refused, as in the table of command lines above.
  EXPECT_EQ(bad.exit_code, 1);
}

}  // namespace
