// The update folder and what happens to a downloaded installer: started on close or at the next
// start when correctly signed, refused otherwise, and cleaned up by the new version's first
// start, which leaves one notice.
#include <sys/mman.h>
#include <sys/wait.h>

#include "updater/fixture.h"
#include "util/log.h"

namespace orvanta::updater::testing {
namespace {

using namespace std::chrono_literals;

TEST(UpdaterNames, MsiExtensionIsExactlyThreeLettersIgnoringCase) {
  for (auto [ext, want] : std::vector<std::pair<const char*, bool>>{
           {"msi", true}, {"MSI", true}, {"mSi", true}, {"msix", false}, {"ms", false}, {"", false}, {"exe", false}}) {
    EXPECT_EQ(is_msi_extension(ext), want) << ext;
  }
}

// The query and fragment are cut first, so /dl?file=a.msi is judged on dl and gives exe, while
// /a.msi#f stays msi. A name that is nothing but a dot and msi counts as having no extension, and
// whatever isn't msi falls back to exe.
TEST(UpdaterNames, KindComesFromTheLastComponentBeforeQueryOrFragment) {
  for (auto [url, kind] : std::vector<std::pair<const char*, const char*>>{{"https://h/a/Setup.MSI?x=1", "msi"},
                                                                           {"https://h/dl?file=a.msi", "exe"},
                                                                           {"https://h/a.msi#f", "msi"},
                                                                           {"https://h/dir/", "exe"},
                                                                           {"https://h\\a.msi", "msi"},
                                                                           {"https://h/v1.2/setup", "exe"},
                                                                           {"https://h/.msi", "exe"},
                                                                           {"https://h/a.msix", "exe"}}) {
    EXPECT_EQ(installer_kind_for_url(url), kind) << url;
  }
}

TEST(UpdaterNames, TrimRemovesWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim("1.0.0\n"), "1.0.0");
  EXPECT_EQ(trim(" \t1.0.0 \r\n"), "1.0.0");
  // The ideographic space and the no-break space count as white space, while the plain space
  // inside stays. The literal is split in two because the hex escape would otherwise take the 2
  // that follows as a further digit.
  EXPECT_EQ(trim("\xE3\x80\x80"
                 "2.0 beta\xC2\xA0"),
            "2.0 beta");
  EXPECT_EQ(trim("   "), "");
}

// Percentages round down, so 1 of 3 gives 33. A full body of 100 out of 100 still gives 99, so
// byte counts by themselves can't announce a finished download.
TEST(UpdaterNames, ProgressIsCappedAt99) {
  EXPECT_EQ(progress_percent(0, 100), 0);
  EXPECT_EQ(progress_percent(1, 3), 33);
  EXPECT_EQ(progress_percent(99, 100), 99);
  EXPECT_EQ(progress_percent(100, 100), 99);
  EXPECT_EQ(progress_percent(5000, 100), 99);  // a body longer than declared
}

// Adds an existing update folder and two separate records: a program installer runs itself and
// writes record, while a package is handed to the fake tool, which writes tool_record. Which file
// appears tells a test which route was taken. The tests treat 1.0.0 as the running version and
// 2.0.0 as the pending one.
class UpdateFolderTest : public UpdaterTest {
 protected:
  void SetUp() override {
    UpdaterTest::SetUp();
    fs::create_directories(dir);
    record = root / "record.txt";
    tool_record = root / "tool-record.txt";
    fake_tool = root / "fake-dpkg";
    write_file(fake_tool, fake_installer_script(tool_record), 0755);
    edit_settings([&](Settings& s) { s.package_tool = {fake_tool.string(), "-i", "--"}; });
  }
  // A fake installer signed for `version` at update.<kind>.
  fs::path put_installer(const std::string& kind, const std::string& version) {
    fs::path p = dir / ("update." + kind);
    // Written with mode 0600, so an execute bit seen later can only have come from the launch.
    write_file(p, key.sign(fake_installer_script(kind == "exe" ? record : tool_record), version));
    return p;
  }
  void put_marker(const std::string& text) { write_file(dir / "pending_version.txt", text); }
  bool has(const char* name) { return fs::exists(dir / name); }

  fs::path record, tool_record, fake_tool;
};

// The files stay in the old folder, so a step that ignored the unknown location and fell back to
// it would find an installer to start.
TEST_F(UpdateFolderTest, UpdateDirIsTheLocalFolderAndNothingWhenItIsUnknown) {
  EXPECT_EQ(update_dir(), dir);
  put_marker("2.0.0");
  put_installer("exe", "2.0.0");
  edit_settings([](Settings& s) { s.local_dir = [] { return fs::path(); }; });
  EXPECT_FALSE(update_dir());
  EXPECT_FALSE(install_pending_update_at_start());
  EXPECT_FALSE(launch_pending_update());
  finish_installed_update();
  EXPECT_FALSE(take_installed_notice());
  EXPECT_TRUE(has("pending_version.txt"));
}

TEST_F(UpdateFolderTest, FindDownloadedInstallerPrefersTheProgram) {
  EXPECT_FALSE(find_downloaded_installer(dir));
  write_file(dir / "update.msi", "m");
  EXPECT_EQ(find_downloaded_installer(dir), dir / "update.msi");
  write_file(dir / "update.exe", "e");
  EXPECT_EQ(find_downloaded_installer(dir), dir / "update.exe");
}

// The marker's content against the start step: only another version with an installer starts it.
TEST_F(UpdateFolderTest, StartStepByMarker) {
  struct Case {
    const char* marker;
    bool installer;
    bool marker_kept;
  };
  // Text trimmed to 1.0.0 equals the running version, and empty text names none, so the installer
  // stays put unstarted. For 2.0.0 with no installer the marker points at nothing and is dropped.
  for (const Case& c : std::vector<Case>{{"", true, true},
                                         {"1.0.0", true, true},
                                         {"1.0.0\n", true, true},
                                         {" 1.0.0 ", true, true},
                                         {"\xff"
                                          "2.0.0",
                                          true, true},  // not UTF-8: counts as empty
                                         {"2.0.0", false, false}}) {
    SCOPED_TRACE(c.marker);
    fs::remove_all(dir);
    fs::create_directories(dir);
    put_marker(c.marker);
    if (c.installer) put_installer("exe", "2.0.0");
    EXPECT_FALSE(install_pending_update_at_start());
    EXPECT_EQ(has("pending_version.txt"), c.marker_kept);
    EXPECT_EQ(has("update.exe"), c.installer);
  }
  fs::remove(dir / "pending_version.txt");
  EXPECT_FALSE(install_pending_update_at_start());
  // Installers start two seconds after the launch, so the absence of a record means something only
  // after a longer wait. One wait serves all cases because they share the record.
  std::this_thread::sleep_for(2500ms);
  EXPECT_FALSE(fs::exists(record));
}

TEST_F(UpdateFolderTest, StartStepStartsASignedInstallerOfAnotherVersion) {
  put_marker("2.0.0\n");
  fs::path exe = put_installer("exe", "2.0.0");
  ASSERT_TRUE(install_pending_update_at_start());
  std::string rec = wait_for_file(record);
  ASSERT_FALSE(rec.empty());
  EXPECT_EQ(lines_with(rec, "self="), std::vector<std::string>{exe.string()});
  EXPECT_EQ(lines_with(rec, "arg="), std::vector<std::string>{"/P"});
  // The files stay until the new version's first start.
  EXPECT_TRUE(has("pending_version.txt"));
}

TEST_F(UpdateFolderTest, CloseStepStartsAnyMarkedInstallerAndPrefersTheProgram) {
  EXPECT_FALSE(launch_pending_update());  // nothing there
  put_installer("exe", "");
  EXPECT_FALSE(launch_pending_update());  // no marker
  // An empty marker still counts on close; the installer is signed for exactly that text.
  put_marker("");
  put_installer("msi", "");
  ASSERT_TRUE(launch_pending_update());
  std::string rec = wait_for_file(record);
  EXPECT_EQ(lines_with(rec, "arg="), std::vector<std::string>{"/P"});
  EXPECT_FALSE(fs::exists(tool_record));
}

// Unlike the start step, which drops a marker that has no installer, the close step leaves it in
// place.
TEST_F(UpdateFolderTest, CloseStepKeepsTheMarkerWithoutInstaller) {
  put_marker("2.0.0");
  EXPECT_FALSE(launch_pending_update());
  EXPECT_TRUE(has("pending_version.txt"));
}

TEST_F(UpdateFolderTest, PackageGoesToThePackageToolWithThePathLast) {
  put_marker("2.0.0");
  fs::path msi = put_installer("msi", "2.0.0");
  ASSERT_TRUE(launch_pending_update());
  std::string rec = wait_for_file(tool_record);
  // The arguments configured after the tool's name come first and the path is one argument of its
  // own; -- ends option parsing, so a path can't be taken for an option.
  EXPECT_EQ(lines_with(rec, "arg="), (std::vector<std::string>{"-i", "--", msi.string()}));
  // A package is read by the tool, never made executable.
  EXPECT_EQ(fs::status(msi).permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(UpdateFolderTest, InstallerStartsLaterInItsOwnSessionWithNothingInherited) {
  // A folder name with every character a shell would interpret.
  local = root / "we ird 'q\" $(touch x) `y` -z" / "orvanta";
  dir = local / "update";
  fs::create_directories(dir);
  edit_settings([l = local](Settings& s) { s.local_dir = [l] { return l; }; });
  put_marker("2.0.0");
  fs::path exe = put_installer("exe", "2.0.0");
  ::setenv("ORVANTA_TEST_MARK", "marked value", 1);
  int leak = ::open("/dev/null", O_RDONLY);  // not close-on-exec
  // The script looks at descriptor 57 specifically. dup2 leaves close-on-exec off on the copy, so
  // the descriptor would reach the installer unless the launch closes it.
  ASSERT_EQ(::dup2(leak, 57), 57);

  // The script reports wall-clock time from date, so the system clock is needed here for the two
  // to be comparable.
  auto before = std::chrono::system_clock::now();
  ASSERT_FALSE(text_of(launch_installer(exe)));
  auto returned = std::chrono::system_clock::now();
  ::close(57);
  ::close(leak);
  EXPECT_LT(returned - before, 1s);

  std::string rec = wait_for_file(record);
  ASSERT_FALSE(rec.empty());
  EXPECT_EQ(lines_with(rec, "self="), std::vector<std::string>{exe.string()});
  EXPECT_EQ(lines_with(rec, "arg="), std::vector<std::string>{"/P"});
  EXPECT_EQ(lines_with(rec, "mark="), std::vector<std::string>{"marked value"});
  EXPECT_EQ(lines_with(rec, "stdin="), std::vector<std::string>{"/dev/null"});
  EXPECT_EQ(lines_with(rec, "fd57="), std::vector<std::string>{"closed"});
  // A process whose session id equals its own pid leads that session, so it is detached from the
  // application's session and terminal.
  EXPECT_EQ(lines_with(rec, "sid="), lines_with(rec, "pid="));
  auto started_ns = std::stoll(lines_with(rec, "time=").at(0));
  auto returned_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(returned.time_since_epoch()).count();
  // Both sides are nanoseconds since the epoch; the bound of 1.9 seconds leaves 100 ms of slack
  // below the delay.
  EXPECT_GE(started_ns - returned_ns, 1'900'000'000LL);  // the two-second delay
  // A shell that expanded $(touch x) from the folder name would have left x in the working
  // directory.
  EXPECT_FALSE(fs::exists(fs::current_path() / "x"));
  // Verified, then made executable.
  EXPECT_NE(fs::status(exe).permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(UpdateFolderTest, InstallerOutlivesTheApplication) {
  put_marker("2.0.0");
  fs::path exe = put_installer("exe", "2.0.0");
  // The child stands in for the application and is already reaped when the installer's two-second
  // delay runs out, so the record proves the launch doesn't depend on its parent living.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The result travels in the exit code, and _exit skips the destructors and exit handlers the
    // child inherited from the test process.
    bool ok = !text_of(launch_installer(exe));
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(wait_for_file(record).empty());
}

// Every installer that is not ours, exactly as the marker names it, is refused before anything
// runs and never becomes executable.
TEST_F(UpdateFolderTest, RefusesInstallersNotSignedByUsForThisVersion) {
  // The signed file is the payload followed by key id, version length, version, 64-byte signature,
  // block length in four little-endian bytes and the closing magic. Offsets counted from the end
  // therefore hit the same trailer field whatever the payload's size.
  const std::string payload = fake_installer_script(record);
  SigningKey stranger;
  struct Case {
    const char* what;
    std::string bytes;
    const char* error;
  };
  std::string flipped_payload = key.sign(payload, "2.0.0");
  flipped_payload[20] ^= 1;
  std::string flipped_sig = key.sign(payload, "2.0.0");
  flipped_sig[flipped_sig.size() - 20] ^= 1;
  std::string truncated = key.sign(payload, "2.0.0");
  truncated.resize(truncated.size() - 30);
  std::string bad_length = key.sign(payload, "2.0.0");
  bad_length[bad_length.size() - 12] = '\x7f';
  // The texts tell apart four outcomes: no readable block, an invalid signature, an untrusted
  // signer, and a good signature for a version other than the marker's. The 1.9.0 case is signed
  // by the trusted key, so it fails on the version alone.
  for (const Case& c : std::vector<Case>{
           {"no block", payload, "安装包签名校验失败: 缺少签名"},
           {"truncated block", truncated, "安装包签名校验失败: 缺少签名"},
           {"bad block length", bad_length, "安装包签名校验失败: 缺少签名"},
           {"flipped payload byte", flipped_payload, "安装包签名校验失败: 签名无效"},
           {"flipped signature byte", flipped_sig, "安装包签名校验失败: 签名无效"},
           {"untrusted key", stranger.sign(payload, "2.0.0"), "安装包签名校验失败: 签名者不受信任"},
           {"older version replayed", key.sign(payload, "1.9.0"), "安装包签名校验失败: 签名版本与待安装版本不符"},
           {"empty file", "", "安装包签名校验失败: 缺少签名"}}) {
    SCOPED_TRACE(c.what);
    put_marker("2.0.0");
    write_file(dir / "update.exe", c.bytes);
    // launch_installer gets just a path, so the version it expects comes from the marker beside
    // the file.
    EXPECT_EQ(text_of(launch_installer(dir / "update.exe")), std::optional<std::string>(c.error));
    EXPECT_EQ(fs::status(dir / "update.exe").permissions() &
                  (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec),
              fs::perms::none);
    // The start and close steps answer false, and the files stay for another attempt.
    EXPECT_FALSE(install_pending_update_at_start());
    EXPECT_FALSE(launch_pending_update());
    EXPECT_TRUE(has("pending_version.txt"));
  }
  // The build's own list trusts no test key.
  edit_settings([](Settings& s) { s.trusted_keys = built_in_trusted_keys(); });
  write_file(dir / "update.exe", key.sign(payload, "2.0.0"));
  EXPECT_EQ(text_of(launch_installer(dir / "update.exe")),
            std::optional<std::string>("安装包签名校验失败: 签名者不受信任"));
  std::this_thread::sleep_for(2500ms);
  EXPECT_FALSE(fs::exists(record));
}

TEST_F(UpdateFolderTest, RefusalIsAnErrorRecordWithTheTextAlone) {
  int fd = ::memfd_create("log", MFD_CLOEXEC);
  int prev = log::set_output_fd(fd);
  log::init("info", "never");
  put_marker("2.0.0");
  write_file(dir / "update.exe", "unsigned");
  EXPECT_FALSE(launch_pending_update());
  log::set_output_fd(prev);
  std::string text(4096, '\0');
  ssize_t n = ::pread(fd, text.data(), text.size(), 0);
  ::close(fd);
  text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  // The search runs from the record's level through its line end, so a path or other detail added
  // to the text would fail it.
  EXPECT_NE(text.find("ERROR orvanta::commands::updater] 安装包签名校验失败: 缺少签名\n"), std::string::npos) << text;
}

TEST_F(UpdateFolderTest, FirstStartOfTheNewVersionCleansUpAndLeavesOneNotice) {
  for (const char* name : {"update.exe", "update.msi", "update.part"}) write_file(dir / name, "x");
  // The marker matches the running version once trimmed, which is how finish_installed_update
  // knows the update has taken effect.
  put_marker("1.0.0\n");
  write_file(dir / "release_notes.txt", "  修复若干问题\n");
  finish_installed_update();
  for (const char* name : {"update.exe", "update.msi", "pending_version.txt", "update.part", "release_notes.txt"}) {
    EXPECT_FALSE(has(name)) << name;
  }
  const std::string want = R"({"releaseNotes":"修复若干问题","version":"1.0.0"})";
  auto sent = events->named("update-installed");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].payload, want);
  auto first = take_installed_notice();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->dump(), want);
  EXPECT_FALSE(take_installed_notice());
}

TEST_F(UpdateFolderTest, FirstStartWithoutNotesGivesEmptyNotes) {
  put_marker("1.0.0");
  finish_installed_update();
  auto notice = take_installed_notice();
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->dump(), R"({"releaseNotes":"","version":"1.0.0"})");
}

TEST_F(UpdateFolderTest, SetUpStepLeavesAnotherVersionAlone) {
  for (const char* marker : {"2.0.0", "", "1.0.0.1"}) {
    put_marker(marker);
    write_file(dir / "update.exe", "x");
    finish_installed_update();
    EXPECT_TRUE(has("pending_version.txt"));
    EXPECT_TRUE(has("update.exe"));
  }
  EXPECT_FALSE(take_installed_notice());
  EXPECT_TRUE(events->all().empty());
  fs::remove(dir / "pending_version.txt");
  finish_installed_update();
  EXPECT_FALSE(take_installed_notice());
}

}  // namespace
}  // namespace orvanta::updater::testing
