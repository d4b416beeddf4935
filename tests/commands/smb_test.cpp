/*
 * Tests the share commands and the platform code under them without a real network: connecting,
 * disconnecting and listing shares, mapping share paths onto local folders, and placing the share
 * root. Most tests point the process-wide share setup at a shell script in a temporary folder; the
 * code under test starts that script, which leaves its arguments and input behind as files for the
 * test to read back. A share counts as reachable when its folder exists under the share root, so a
 * script body plays the server by making that folder or not. The share setup and the environment
 * variables outlive a test, so tests that change them put them back.
 */
#include "commands/smb.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "commands/files.h"
#include "commands/metadata_cmd.h"
#include "platform/smb.h"
#include "support/recording.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace fs = std::filesystem;
using namespace orvanta;

namespace {

using orvanta::testing::read_bytes;

// Overwriting an existing file keeps its permission bits, so a script replaced through here stays
// executable.
void write_file(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// The link target, such as a terminal or pipe name, identifies our standard input; a failed read
// gives an empty string instead of throwing.
std::string own_stdin() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/fd/0", ec).string();
}

// A stand-in share program: a shell script that records its arguments (NUL-separated) and,
// when its standard input is not the one it inherited from us, what it received there; then
// runs the scripted body. The share root lives in the same temporary folder.
class FakeNet : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep parallel runs and neighbouring tests out of
    // each other's folders.
    dir_ = fs::temp_directory_path() / ("orvanta-smb-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "root");
    // Must be saved before the fields below are overwritten, because TearDown writes this copy
    // back for the tests that follow.
    saved_ = platform::share_setup();
    platform::share_setup().program = dir_ / "net";
    platform::share_setup().share_root = dir_ / "root";
    // A default program that succeeds and prints nothing, for tests that never call script()
    // themselves.
    script("exit 0");
  }
  void TearDown() override {
    platform::share_setup() = saved_;
    fs::remove_all(dir_);
  }

  // The body runs with $D (this folder) and $ROOT (the share root) set.
  void script(const std::string& body) {
    // The prologue compares the script's standard input with ours and runs cat only when they
    // differ. Reading an inherited terminal would block the test, and the missing "stdin" file is
    // what tells got_stdin() that nothing was piped in. The folder stands in single quotes, so its
    // path must not contain one.
    std::string text = "#!/bin/sh\nD='" + dir_.string() + "'\nROOT=\"$D/root\"\n" +
                       "printf '%s\\0' \"$@\" > \"$D/argv\"\n" + "if [ \"$(readlink /proc/$$/fd/0)\" != '" +
                       own_stdin() + "' ]; then cat > \"$D/stdin\"; fi\n" + body + "\n";
    write_file(dir_ / "net", text);
    fs::permissions(dir_ / "net", fs::perms::owner_all);
    // Drops the traces of earlier runs, so that ran() and got_stdin() speak only of runs after
    // this call.
    fs::remove(dir_ / "argv");
    fs::remove(dir_ / "stdin");
  }
  bool ran() const { return fs::exists(dir_ / "argv"); }
  std::vector<std::string> argv() const {
    std::vector<std::string> out;
    // Relies on the NUL that printf writes after every argument, the last one included; each pass
    // steps just beyond it. NUL cannot occur inside an argument, so spaces and line breaks come
    // back intact.
    std::string all = read_bytes(dir_ / "argv");
    for (std::size_t start = 0; start < all.size();) {
      std::size_t end = all.find('\0', start);
      out.push_back(all.substr(start, end - start));
      start = end + 1;
    }
    return out;
  }
  bool got_stdin() const { return fs::exists(dir_ / "stdin"); }
  std::string stdin_bytes() const { return read_bytes(dir_ / "stdin"); }
  fs::path root() const { return dir_ / "root"; }
  void make_share(const std::string& server, const std::string& share) {
    fs::create_directories(root() / server / share);
  }

  fs::path dir_;
  platform::ShareSetup saved_;
};

// Captures the log records written while it lives.
class LogCapture {
 public:
  // Logging is set to debug level, so the informational records show up as well, and without
  // colour codes that would split the searched text. Only one capture of standard error can be
  // active at a time.
  LogCapture() {
    log::init("debug", "never");
    ::testing::internal::CaptureStderr();
  }
  // Ends the capture as it returns the text, so call it once per object and before any assertion
  // that may leave the test.
  std::string text() { return ::testing::internal::GetCapturedStderr(); }
};

using Args3 = std::vector<std::string>;

TEST(SmbNames, ValidityFollowsTheTrimmedText) {
  struct Case {
    const char* name;
    bool valid;
  } cases[] = {
      {"nas", true},  {" nas ", true}, {"nas\t1", true},    {"照片", true},    {"a@b#%;", true}, {"a b", false},
      {"a/b", false}, {"a\\b", false}, {"a:b", false},      {"a*b", false},    {"a?b", false},   {"a\"b", false},
      {"a<b", false}, {"a>b", false},  {"a|b", false},      {".", false},      {"..", false},    {" .. ", false},
      {"", false},    {"   ", false},  {"nas\u3000", true}, {"\u3000", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_share_name(c.name), c.valid) << c.name;
}

// Error texts quote the trimmed names: " srv " with "a/b" is reported as srv/a/b. A blank user
// name counts as missing when a password is given, while an empty password still counts as given.
TEST_F(FakeNet, NamesAndCredentialsAreCheckedBeforeAnythingRuns) {
  struct Case {
    std::string server, share;
    std::optional<std::string> user, password;
    std::string error;  // empty: the program runs
  } cases[] = {
      {"a b", "sh", {}, {}, "非法的服务器或共享名: a b/sh"},
      {" srv ", "a/b", {}, {}, "非法的服务器或共享名: srv/a/b"},
      {"..", "sh", {}, {}, "非法的服务器或共享名: ../sh"},
      {"srv", ".", {}, {}, "非法的服务器或共享名: srv/."},
      {"", "sh", {}, {}, "非法的服务器或共享名: /sh"},
      {"srv", "  ", {}, {}, "非法的服务器或共享名: srv/"},
      {"srv", "sh", "bob", {}, "使用用户名连接时必须提供密码（空密码请传空字符串）"},
      {"srv", "sh", {}, "pw", "提供密码时必须同时提供用户名"},
      {"srv", "sh", "  ", "pw", "提供密码时必须同时提供用户名"},
      {"srv", "sh", {}, "", "提供密码时必须同时提供用户名"},
      {" nas ", "照片", {}, {}, ""},
      {"nas\t1", "sh", {}, {}, ""},
  };
  // With a program that always fails, even the accepted names end in an error, so ran() alone
  // tells a refusal beforehand from a failed run.
  script("exit 2");
  for (const auto& c : cases) {
    // Removes the record of the previous case; otherwise one accepted name would make ran() true
    // for the refused ones after it.
    fs::remove(dir_ / "argv");
    auto out = connect_share(c.server, c.share, c.user, c.password, false);
    ASSERT_FALSE(out.ok()) << c.server;
    if (c.error.empty()) {
      EXPECT_TRUE(ran()) << c.server;
      EXPECT_EQ(out.error, "连接失败: ") << c.server;
    } else {
      EXPECT_FALSE(ran()) << c.server;
      EXPECT_EQ(out.error, c.error);
    }
  }
}

// The password travels through standard input, followed by one line feed, and never appears among
// the arguments. An empty password therefore still sends "\n", while no password leaves the
// inherited input in place. User names are passed on untrimmed, and a password that looks like a
// switch, "/user:x", stays plain input.
TEST_F(FakeNet, ConnectArgumentsAndPasswordBytes) {
  struct Case {
    std::optional<std::string> user, password;
    bool persistent;
    Args3 argv;
    std::optional<std::string> input;  // none: the inherited standard input
  } cases[] = {
      {{}, {}, false, {"use", "\\\\srv\\sh", "/persistent:no"}, {}},
      {{}, {}, true, {"use", "\\\\srv\\sh", "/persistent:yes"}, {}},
      {"bob", "pw", false, {"use", "\\\\srv\\sh", "/user:", "bob", "/persistent:no"}, "pw\n"},
      {"bob", "", true, {"use", "\\\\srv\\sh", "/user:", "bob", "/persistent:yes"}, "\n"},
      {"  ", {}, false, {"use", "\\\\srv\\sh", "/user:", "  ", "/persistent:no"}, {}},
      {" bob ", "a b 密码 %41", false, {"use", "\\\\srv\\sh", "/user:", " bob ", "/persistent:no"}, "a b 密码 %41\n"},
      {"DOM\\bob", "/user:x", false, {"use", "\\\\srv\\sh", "/user:", "DOM\\bob", "/persistent:no"}, "/user:x\n"},
  };
  script("mkdir -p \"$ROOT/srv/sh\"");
  for (const auto& c : cases) {
    script("mkdir -p \"$ROOT/srv/sh\"");
    // The previous case's script made this folder. Left in place, the share would count as
    // reachable and the program would not be started at all.
    fs::remove_all(root() / "srv");
    LogCapture logs;
    auto out = connect_share(" srv", "sh ", c.user, c.password, c.persistent);
    // Taken before the first ASSERT, which could leave the test with the capture still active.
    std::string logged = logs.text();
    ASSERT_TRUE(out.ok()) << out.error;
    EXPECT_EQ(out.value->unc_path, "\\\\srv\\sh");
    EXPECT_TRUE(out.value->newly_connected);
    EXPECT_EQ(argv(), c.argv);
    EXPECT_EQ(got_stdin(), c.input.has_value());
    if (c.input) {
      EXPECT_EQ(stdin_bytes(), *c.input);
    }
    EXPECT_NE(logged.find("执行 SMB 连接: net use \\\\srv\\sh"), std::string::npos) << logged;
    EXPECT_NE(logged.find("SMB 连接成功: \\\\srv\\sh"), std::string::npos) << logged;
    EXPECT_NE(logged.find("orvanta::commands::smb"), std::string::npos) << logged;
    // An empty string is found at position 0 of any text, so an empty password has to be skipped
    // here.
    if (c.password && !c.password->empty()) {
      EXPECT_EQ(logged.find(*c.password), std::string::npos) << logged;
    }
    EXPECT_EQ(logged.find("bob"), std::string::npos) << logged;  // nor the user name
  }
}

// A zero exit status is not enough: the share's folder must also be there afterwards. On failure
// the message comes from standard error, or from standard output when standard error holds only
// white space, trimmed either way. Each byte that is not UTF-8 turns into one U+FFFD, so \377\376
// gives two. A child killed by a signal is a failure with empty text.
TEST_F(FakeNet, ConnectOutcomes) {
  struct Case {
    const char* body;
    std::string error;  // empty: connected
  } cases[] = {
      {"mkdir -p \"$ROOT/srv/sh\"", ""},
      {"exit 0", "连接成功但无法访问共享路径，请检查共享名和权限"},
      {"echo out; echo err >&2; exit 2", "连接失败: err"},
      {"echo '  out  '; printf '\\n\\n' >&2; exit 2", "连接失败: out"},
      {"exit 2", "连接失败: "},
      {"printf 'bad \\377\\376 bytes' >&2; exit 1", "连接失败: bad \uFFFD\uFFFD bytes"},
      {"kill -9 $$", "连接失败: "},
  };
  for (const auto& c : cases) {
    script(c.body);
    // The first body creates the share, which would make every later case succeed without running
    // its script.
    fs::remove_all(root() / "srv");
    auto out = connect_share("srv", "sh", "u", "p", false);
    if (c.error.empty()) {
      EXPECT_TRUE(out.ok()) << c.body << ": " << out.error;
    } else {
      EXPECT_FALSE(out.ok()) << c.body;
      EXPECT_EQ(out.error, c.error) << c.body;
    }
  }
}

// Reachability is tested first, so the wrong password is never tried, and newly_connected tells
// the caller that nothing was set up.
TEST_F(FakeNet, AReachableShareIsNotConnectedAgainWhateverTheCredentials) {
  make_share("srv", "sh");
  LogCapture logs;
  auto out = connect_share("srv", "sh", "bob", "wrong", true);
  EXPECT_NE(logs.text().find("SMB 共享已可访问，无需重新连接: \\\\srv\\sh"), std::string::npos);
  ASSERT_TRUE(out.ok());
  EXPECT_FALSE(out.value->newly_connected);
  EXPECT_FALSE(ran());
}

TEST_F(FakeNet, AMissingProgramIsAStartFailure) {
  // The disconnect below needs a well-formed path, since a malformed one is refused before the
  // program is started.
  platform::share_setup().program = dir_ / "no-such-program";
  EXPECT_EQ(connect_share("srv", "sh", {}, {}, false).error, "执行 net use 失败: No such file or directory");
  EXPECT_EQ(disconnect_share("\\\\srv\\sh").error, "执行 net use /delete 失败: No such file or directory");
  EXPECT_EQ(list_connected_shares().error, "执行 net use 失败: No such file or directory");
}

// A child that never reads its input must not take us down with SIGPIPE, and is reaped.
TEST_F(FakeNet, AChildThatExitsBeforeReadingALongPassword) {
  // Bypasses script(), whose prologue would read the password with cat and so hide the broken
  // pipe.
  write_file(dir_ / "net", "#!/bin/sh\nexit 0\n");
  // 4 MiB is far more than a pipe holds by default, so the write cannot finish before the child
  // exits.
  std::string password(4 << 20, 'x');
  auto out = connect_share("srv", "sh", "bob", password, false);
  EXPECT_EQ(out.error, "写入密码失败: Broken pipe");
  int status = 0;
  // waitpid gives 0 for a child still running and a process id for one not yet reaped; -1 means
  // there is no child at all.
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);  // no child left behind
}

// Pushes 1 MiB (1 << 20 = 1048576 bytes) through each of the three pipes, more than their default
// buffers hold. The child fills standard output before it touches standard error, so a parent that
// read one stream to its end before the other, or wrote all input without reading, could leave
// both sides waiting.
TEST_F(FakeNet, AChattyChildCannotStallTheRun) {
  script("head -c 1048576 /dev/zero | tr '\\0' o; head -c 1048576 /dev/zero | tr '\\0' e >&2; exit 3");
  auto run = platform::run_program(dir_ / "net", {"net", "use"}, std::string(1 << 20, 'p'));
  EXPECT_EQ(run.stage, platform::ProgramRun::Stage::finished);
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_EQ(run.out, std::string(1 << 20, 'o'));
  EXPECT_EQ(run.err, std::string(1 << 20, 'e'));
  EXPECT_EQ(stdin_bytes().size(), std::size_t{1} << 20);
}

TEST_F(FakeNet, TheChildSeesNoDescriptorOfOurs) {
  int fd = ::open("/dev/null", O_RDONLY);  // without O_CLOEXEC on purpose
  // $$ is the shell's own process id, so this lists what the program was given and not what ls
  // opened. Our descriptor stays open until the run is over, otherwise its absence would prove
  // nothing.
  script("ls /proc/$$/fd > \"$D/fds\"");
  auto run = platform::run_program(dir_ / "net", {"net"}, std::nullopt);
  ::close(fd);
  EXPECT_TRUE(run.success);
  std::istringstream lines(read_bytes(dir_ / "fds"));
  std::vector<std::string> fds;
  for (std::string line; std::getline(lines, line);) fds.push_back(line);
  // Standard error must be in the list; this shows that the listing worked before the missing
  // descriptor is taken as a result.
  EXPECT_NE(std::find(fds.begin(), fds.end(), "2"), fds.end());
  EXPECT_EQ(std::find(fds.begin(), fds.end(), std::to_string(fd)), fds.end()) << fd;
}

// Only blanks around the path are removed: doubled and trailing backslashes reach the program as
// typed. Exactly a server and a share are accepted, so a subfolder, forward slashes or a bare
// server is refused, and the error quotes the input untrimmed.
TEST_F(FakeNet, DisconnectPaths) {
  struct Case {
    std::string input;
    std::string ran_with;  // empty: refused
  } cases[] = {
      {"\\\\s\\sh", "\\\\s\\sh"},
      {"  \\\\s\\sh  ", "\\\\s\\sh"},
      {"\\\\s\\\\sh", "\\\\s\\\\sh"},
      {"\\\\s\\sh\\", "\\\\s\\sh\\"},
      {"\\\\s\\sh\\sub", ""},
      {"//s/sh", ""},
      {"s\\sh", ""},
      {"\\\\s", ""},
      {"\\\\..\\sh", ""},
      {"\\\\s\\a b", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    // Only the argument record needs clearing between cases, because the same script serves them
    // all.
    fs::remove(dir_ / "argv");
    auto err = disconnect_share(c.input).error;
    if (c.ran_with.empty()) {
      EXPECT_EQ(err, "非法的 SMB 路径: " + c.input);
      EXPECT_FALSE(ran()) << c.input;
    } else {
      EXPECT_EQ(err, "") << c.input;
      EXPECT_EQ(argv(), (Args3{"use", c.ran_with, "/delete", "/y"}));
      EXPECT_FALSE(got_stdin());
    }
  }
  script("echo 找不到网络连接 >&2; exit 2");
  LogCapture logs;
  EXPECT_EQ(disconnect_share("\\\\s\\sh").error, "断开失败: 找不到网络连接");
  EXPECT_NE(logs.text().find("断开 SMB 失败: 找不到网络连接"), std::string::npos);
}

// A row counts only if its first non-blank characters are two backslashes, so lines led by a
// status or a drive letter are skipped. The path ends at the first white space, tab included.
// Server and share split at the first backslash after the leading pairs: four backslashes still
// give srv and sh, but three leave \srv\sh, hence an empty server and the share srv\sh. The
// unc_path keeps the text as it stood.
TEST(SmbListing, RowsThatBeginWithTwoBackslashes) {
  struct Case {
    std::string text;
    std::vector<std::pair<std::string, std::string>> rows;  // server, share
    std::vector<std::string> uncs;
  } cases[] = {
      {"", {}, {}},
      {"\\\\srv\\sh  Microsoft Windows Network\r\n\\\\b\\c\r\n",
       {{"srv", "sh"}, {"b", "c"}},
       {"\\\\srv\\sh", "\\\\b\\c"}},
      {"New connections will be remembered.\n\nStatus  Local  Remote  Network\n-----\n"
       "OK           \\\\srv\\sh   Microsoft Windows Network\nZ: \\\\srv\\x\nThe command completed successfully.\n",
       {},
       {}},
      {"  \\\\srv\\sh\\sub  x", {{"srv", "sh\\sub"}}, {"\\\\srv\\sh\\sub"}},
      {"\\\\\\\\srv\\sh", {{"srv", "sh"}}, {"\\\\\\\\srv\\sh"}},
      {"\\\\srv\n", {}, {}},
      {"\\\\\\srv\\sh", {{"", "srv\\sh"}}, {"\\\\\\srv\\sh"}},
      {"\\\\srv\\a\tb", {{"srv", "a"}}, {"\\\\srv\\a"}},
  };
  for (const auto& c : cases) {
    auto rows = parse_share_listing(c.text);
    // Must stop on a different count, since the loop below indexes the expected rows by the parsed
    // ones.
    ASSERT_EQ(rows.size(), c.rows.size()) << c.text;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].server, c.rows[i].first);
      EXPECT_EQ(rows[i].share, c.rows[i].second);
      EXPECT_EQ(rows[i].unc_path, c.uncs[i]);
    }
  }
}

TEST_F(FakeNet, ListingTestsEachRowAndIgnoresTheExitStatus) {
  make_share("srv", "up");
  // Backslashes are halved twice, by the C++ literal and then by the shell's printf: eight here
  // become four in the script and two in the output.
  script("printf 'head\\r\\n\\\\\\\\srv\\\\up\\r\\n\\\\\\\\srv\\\\down\\r\\n'; echo noise >&2; exit 5");
  LogCapture logs;
  auto out = list_connected_shares();
  std::string logged = logs.text();
  ASSERT_TRUE(out.ok());
  const auto& shares = *out.value;
  ASSERT_EQ(shares.size(), 2u);
  EXPECT_EQ(to_compact(to_json(shares[0])),
            R"({"unc_path":"\\\\srv\\up","server":"srv","share":"up","accessible":true})");
  // No folder was made for "down", so it is listed but marked unreachable instead of being
  // dropped, and it still counts in the logged total of 2.
  EXPECT_FALSE(shares[1].accessible);
  EXPECT_EQ(argv(), (Args3{"use"}));
  EXPECT_NE(logged.find("列出已连接的 SMB 共享"), std::string::npos);
  EXPECT_NE(logged.find("发现 2 个已连接的 SMB 共享"), std::string::npos);
}

// Follows one share through all three commands as JSON. A null "persistent" means no, and a share
// of the wrong type is rejected as invalid arguments.
TEST_F(FakeNet, TheCommandsThroughTheRegistry) {
  Registry registry;
  register_smb_commands(registry);
  script("mkdir -p \"$ROOT/srv/sh\"");
  auto a = orvanta::testing::call(registry, "smb_connect", R"({"server":"srv","share":"sh","persistent":null})");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.text, R"({"unc_path":"\\\\srv\\sh","newly_connected":true})");
  EXPECT_EQ(argv(), (Args3{"use", "\\\\srv\\sh", "/persistent:no"}));
  a = orvanta::testing::call(registry, "smb_connect", R"({"server":"srv","share":7})");
  EXPECT_FALSE(a.ok);
  EXPECT_NE(orvanta::testing::error_text(a).find("invalid args"), std::string::npos) << a.text;
  a = orvanta::testing::call(registry, "smb_disconnect", R"({"uncPath":"\\\\srv\\sh"})");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.text, "null");
  // The folder made by the earlier script body is still under the share root, which is why the row
  // below is accessible.
  script("printf '\\\\\\\\srv\\\\sh\\n'");
  a = orvanta::testing::call(registry, "smb_list_connected");
  EXPECT_EQ(a.text, R"([{"unc_path":"\\\\srv\\sh","server":"srv","share":"sh","accessible":true}])");
}

// Mapping turns backslashes into slashes, drops empty parts and keeps the letter case. Whatever
// cannot be mapped comes back unchanged: no share name, no leading backslashes, or a "." or ".."
// part. Slashes inside a part matter too, because a/../../b under srv/sh would end up at srv/b,
// outside the share.
TEST_F(FakeNet, SharePathsMapOntoTheShareRoot) {
  const std::string r = root().string();
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\\\\srv\\sh", r + "/srv/sh"},
      {"\\\\Srv\\Sh\\a\\b.jpg", r + "/Srv/Sh/a/b.jpg"},
      {"\\\\srv\\\\sh\\\\a\\", r + "/srv/sh/a"},
      {"\\\\srv\\sh\\..\\..\\etc", "\\\\srv\\sh\\..\\..\\etc"},
      {"\\\\srv\\sh\\.\\a", "\\\\srv\\sh\\.\\a"},
      {"\\\\..\\sh", "\\\\..\\sh"},
      {"\\\\srv\\sh\\a/../../b", "\\\\srv\\sh\\a/../../b"},
      {"\\\\srv", "\\\\srv"},
      {"/home/x", "/home/x"},
      {"//srv/sh", "//srv/sh"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::to_native_path(c.in), c.out) << c.in;
}

// Every command that takes folders or files reads a share path as the share's local folder;
// a share path that would leave the share is not mapped and fails the path checks.
TEST_F(FakeNet, ASharePathWorksAsAWorkFolder) {
  make_share("srv", "sh");
  // The content is no image, so neither listing nor counting may depend on decoding it.
  write_file(root() / "srv" / "sh" / "a.jpg", "not really");
  Registry registry;
  register_folder_commands(registry);
  register_metadata_commands(registry);
  auto listing = orvanta::testing::call(registry, "scan_directory", R"({"path":"\\\\srv\\sh"})");
  ASSERT_TRUE(listing.ok) << listing.text;
  // The listing answers with local paths, not with the share path that was asked for.
  EXPECT_NE(listing.text.find((root() / "srv" / "sh" / "a.jpg").string()), std::string::npos) << listing.text;
  auto stats = orvanta::testing::call(registry, "get_directory_stats", R"({"paths":["\\\\srv\\sh"]})");
  ASSERT_TRUE(stats.ok) << stats.text;
  EXPECT_NE(stats.text.find("\"total_files\":1"), std::string::npos) << stats.text;
  auto escape = orvanta::testing::call(
      registry, "write_gps_async",
      R"({"paths":["\\\\srv\\sh\\a.jpg"],"targetDir":"\\\\srv\\sh\\..\\..","latitude":1,"longitude":2})");
  EXPECT_EQ(orvanta::testing::error_text(escape), "非法目录（必须是绝对路径）: \\\\srv\\sh\\..\\..");
}

TEST(SmbShareRoot, LivesInTheRuntimeFolderAndIsPrivate) {
  auto saved = platform::share_setup();
  // An empty setup names no share root, so share_root() has to work it out from the environment.
  platform::share_setup() = {};
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  // Copied at once, because the setenv below may invalidate the pointer getenv returned.
  std::string keep = old ? old : "";
  fs::path run = fs::temp_directory_path() / ("orvanta-run-" + std::to_string(::getpid()));
  fs::create_directories(run);
  ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
  EXPECT_EQ(platform::share_root(), run / "orvanta" / "smb");
  EXPECT_TRUE(platform::ensure_share_root().ok());
  // Owner-only access (0700) is compared exactly, so a bit for group or others would fail the
  // test.
  EXPECT_EQ(fs::status(run / "orvanta" / "smb").permissions() & fs::perms::all, fs::perms::owner_all);
  ::unsetenv("XDG_RUNTIME_DIR");
  const char* old_cache = std::getenv("XDG_CACHE_HOME");
  std::string keep_cache = old_cache ? old_cache : "";
  ::setenv("XDG_CACHE_HOME", "/home/someone/.cache", 1);
  // Without a runtime folder the cache folder takes over. Only the path is computed here; nothing
  // is created under it.
  EXPECT_EQ(platform::share_root(), fs::path("/home/someone/.cache/orvanta/smb"));
  if (old_cache)
    ::setenv("XDG_CACHE_HOME", keep_cache.c_str(), 1);
  else
    ::unsetenv("XDG_CACHE_HOME");
  // If the variable was unset at the start, the unsetenv above has already restored that state.
  if (old) ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
  fs::remove_all(run);
  platform::share_setup() = saved;
}

}  // namespace
