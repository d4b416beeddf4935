// The updater as the application wires it: its commands in the registry, its events through
// the window's event path, and the close step held back while a task runs.
#include "app/app_hooks.h"
#include "app/commands_table.h"
#include "app/window_rules.h"
#include "commands/cancel.h"
#include "support/recording.h"
#include "updater/fixture.h"

namespace orvanta::updater::testing {
namespace {

using namespace std::chrono_literals;

// A window layer with no window: lookups answer null and exits are accepted. cleanup_and_exit must
// not return, so a test that reaches it aborts instead of carrying on.
struct NoWindows : WindowOps {
  WindowHandle* window(std::string_view) override { return nullptr; }
  bool request_exit(int) override { return true; }
  [[noreturn]] void cleanup_and_exit(int) override { std::abort(); }
};

// Wires the application's hooks over the fixture's settings. The update folder and trusted key
// stay the test's, but events now take the application's path, so tests read them from
// ScopedEvents and not from the fixture's log.
class UpdaterWiring : public UpdaterTest {
 protected:
  void SetUp() override {
    UpdaterTest::SetUp();
    // The hooks outlive a single test, so the previous ones are copied before wiring and put back
    // in TearDown for the tests that follow.
    saved_ = app_hooks();
    wire_app_hooks(app_hooks());
    fs::create_directories(dir);
  }
  void TearDown() override {
    app_hooks() = saved_;
    UpdaterTest::TearDown();
  }
  AppHooks saved_;
  NoWindows app;
};

TEST_F(UpdaterWiring, WiringKeepsTheTestFolderAndNamesTheServiceOrigin) {
  EXPECT_EQ(settings().origin, "https://updates.orvanta.app");
  EXPECT_EQ(update_dir(), dir);
}

TEST_F(UpdaterWiring, NoticeCommandAnswersTheNoticeOnceThroughTheRegistry) {
  orvanta::testing::ScopedEvents sent;
  Registry registry;
  register_all_commands(registry, nullptr);
  // No update has been finished yet, and the base SetUp discards a leftover notice, so the answer
  // is null.
  EXPECT_EQ(orvanta::testing::call(registry, "take_update_notice").text, "null");
  write_file(dir / "pending_version.txt", "1.0.0");
  write_file(dir / "release_notes.txt", "notes");
  app_hooks().finish_installed_update(app);
  EXPECT_EQ(sent->payloads("update-installed"),
            std::vector<std::string>{R"({"releaseNotes":"notes","version":"1.0.0"})"});
  auto first = orvanta::testing::call(registry, "take_update_notice");
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(first.text, R"({"releaseNotes":"notes","version":"1.0.0"})");
  EXPECT_EQ(orvanta::testing::call(registry, "take_update_notice").text, "null");
}

TEST_F(UpdaterWiring, CheckCommandAnswersAtOnceAndReportsByEvent) {
  orvanta::testing::ScopedEvents sent;
  // Set after wiring, which installs the service's origin. Port 1 on the loopback address normally
  // has no listener, so the request fails fast without leaving the machine.
  edit_settings([](Settings& s) { s.origin = "https://127.0.0.1:1"; });
  Registry registry;
  register_all_commands(registry, nullptr);
  auto answer = orvanta::testing::call(registry, "check_for_updates");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.text, "null");
  for (int i = 0; i < 500 && sent->payloads("update-error").empty(); ++i) std::this_thread::sleep_for(10ms);
  auto errors = sent->payloads("update-error");
  ASSERT_EQ(errors.size(), 1u);
  // Compares the start alone, since the rest of the message depends on the connection error.
  EXPECT_EQ(errors[0].rfind(R"({"message":"请求更新接口失败: )", 0), 0u) << errors[0];
}

TEST_F(UpdaterWiring, CloseStartsThePendingInstallerOnlyWhenNoTaskRuns) {
  orvanta::testing::ScopedEvents sent;
  fs::path record = root / "record.txt";
  write_file(dir / "pending_version.txt", "2.0.0");
  write_file(dir / "update.exe", key.sign(fake_installer_script(record), "2.0.0"));

  // A registered operation counts as a running task, which makes the close request answer true and
  // skip the launch.
  auto token = register_operation("organize");
  EXPECT_TRUE(handle_window_event(app, WindowEvent::CloseRequested));  // the window stays
  EXPECT_EQ(sent->payloads("tray-quit-blocked").size(), 1u);
  unregister_operation(token);
  // Outlasts the two-second start delay, so a launch made by the blocked close would show.
  std::this_thread::sleep_for(2500ms);
  EXPECT_FALSE(fs::exists(record));

  EXPECT_FALSE(handle_window_event(app, WindowEvent::CloseRequested));  // the window closes
  std::string rec = wait_for_file(record);
  EXPECT_EQ(lines_with(rec, "arg="), std::vector<std::string>{"/P"});
}

TEST_F(UpdaterWiring, StartStepOfMainStartsThePendingInstaller) {
  fs::path record = root / "record.txt";
  write_file(dir / "pending_version.txt", "2.0.0");
  write_file(dir / "update.exe", key.sign(fake_installer_script(record), "2.0.0"));
  EXPECT_TRUE(app_hooks().install_pending_update_at_start());
  EXPECT_FALSE(wait_for_file(record).empty());
}

}  // namespace
}  // namespace orvanta::updater::testing
