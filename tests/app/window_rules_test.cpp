/*
 * Checks how tray clicks, tray menu items, a second launch and window events become window calls,
 * emitted events and process exit. Each test drives the free functions with a FakeApp, whose
 * embedded FakeWindow logs the actions asked of it, while ScopedEvents collects the events sent.
 * The update hook is global, so the fixture swaps it for one that writes into the same log as the
 * exit calls, which lets a test compare their order. Tests that need a busy program register an
 * operation and unregister it before expecting quit to go through.
 */
#include "app/window_rules.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/app_hooks.h"
#include "support/recording.h"
#include "tasks/cancel.h"

namespace orvanta {
namespace {

struct FakeWindow : WindowHandle {
  std::vector<std::string> calls;
  bool visible = true;
  bool visibility_fails = false;
  bool everything_fails = false;

  bool show() override { return record("show"); }
  bool unminimize() override { return record("unminimize"); }
  bool set_focus() override { return record("focus"); }
  bool hide() override { return record("hide"); }
  // Asking for visibility is not logged, so expected call lists hold only actions. An empty
  // optional stands for a question that failed, as opposed to a definite false.
  std::optional<bool> is_visible() override {
    if (visibility_fails) return std::nullopt;
    return visible;
  }
  // The call is logged before the result is chosen, so a step that fails still shows up in the
  // list.
  bool record(const char* c) {
    calls.push_back(c);
    return !everything_fails;
  }
};

struct ExitCalled : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct FakeApp : WindowOps {
  FakeWindow main;
  bool has_window = true;
  bool exit_delivers = true;
  std::vector<std::string> calls;

  WindowHandle* window(std::string_view label) override { return has_window && label == "main" ? &main : nullptr; }
  bool request_exit(int code) override {
    calls.push_back("exit " + std::to_string(code));
    return exit_delivers;
  }
  // A [[noreturn]] function must not return, so the fake leaves by throwing ExitCalled, which a
  // test can catch.
  [[noreturn]] void cleanup_and_exit(int code) override {
    calls.push_back("cleanup " + std::to_string(code));
    throw ExitCalled("cleanup");
  }
};

class WindowRules : public ::testing::Test {
 protected:
  // The replacement captures this, so it must not outlive the fixture: TearDown puts the saved
  // hook back before app is destroyed.
  void SetUp() override {
    saved_ = app_hooks().launch_pending_update;
    app_hooks().launch_pending_update = [this] { app.calls.push_back("launch update"); };
  }
  void TearDown() override { app_hooks().launch_pending_update = saved_; }

  FakeApp app;
  testing::ScopedEvents events;
  std::function<void()> saved_;
};

using Calls = std::vector<std::string>;

TEST_F(WindowRules, ShowMainWindowRunsEveryStepEvenWhenOneFails) {
  show_main_window(app);
  EXPECT_EQ(app.main.calls, (Calls{"show", "unminimize", "focus"}));
  app.main.calls.clear();
  app.main.everything_fails = true;
  show_main_window(app);
  EXPECT_EQ(app.main.calls, (Calls{"show", "unminimize", "focus"}));
  app.has_window = false;
  show_main_window(app);  // nothing to do, nothing breaks
}

TEST_F(WindowRules, SecondInstanceBringsTheWindowForwardAndIgnoresItsArguments) {
  on_second_instance(app, {"orvanta", "--bogus", "/etc/passwd"}, "/tmp");
  EXPECT_EQ(app.main.calls, (Calls{"show", "unminimize", "focus"}));
  EXPECT_TRUE(app.calls.empty());
}

TEST_F(WindowRules, OnlyAReleasedLeftClickShowsTheWindow) {
  using K = TrayIconEvent::Kind;
  struct Case {
    TrayIconEvent ev;
    bool shows;
  } cases[] = {
      {{K::Click, MouseButton::Left, ButtonState::Up}, true},
      {{K::Click, MouseButton::Left, ButtonState::Down}, false},
      {{K::Click, MouseButton::Right, ButtonState::Up}, false},
      {{K::Click, MouseButton::Middle, ButtonState::Up}, false},
      {{K::DoubleClick, MouseButton::Left, ButtonState::Up}, false},
      {{K::Enter, MouseButton::Left, ButtonState::Up}, false},
      {{K::Move, MouseButton::Left, ButtonState::Up}, false},
      {{K::Leave, MouseButton::Left, ButtonState::Up}, false},
  };
  for (const auto& c : cases) {
    app.main.calls.clear();
    handle_tray_icon_event(app, c.ev);
    EXPECT_EQ(app.main.calls.empty(), !c.shows);
  }
}

// The item hides a window known to be visible and otherwise shows it. In the third row visible is
// true but the question fails, so the show sequence is expected, not hide.
TEST_F(WindowRules, ShowItemTogglesVisibility) {
  struct Case {
    const char* name;
    bool visible;
    bool question_fails;
    Calls expected;
  } cases[] = {
      {"visible (also when minimised)", true, false, {"hide"}},
      {"hidden", false, false, {"show", "unminimize", "focus"}},
      {"question fails", true, true, {"show", "unminimize", "focus"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app.main.calls.clear();
    app.main.visible = c.visible;
    app.main.visibility_fails = c.question_fails;
    handle_tray_menu_event(app, "show");
    EXPECT_EQ(app.main.calls, c.expected);
  }
  app.has_window = false;
  handle_tray_menu_event(app, "show");
}

// Payloads are compared as JSON text: an event without data gives null, a page name gives a quoted
// string. Five ids yield three events, because "unknown" and the empty id send nothing.
TEST_F(WindowRules, MenuItemsSendTheirEvents) {
  for (const char* id : {"output", "settings", "about", "unknown", ""}) handle_tray_menu_event(app, id);
  using Ev = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(events->events(),
            (Ev{{"tray-open-output", "null"}, {"tray-navigate", "\"settings\""}, {"tray-navigate", "\"about\""}}));
  EXPECT_TRUE(app.main.calls.empty());
  EXPECT_TRUE(app.calls.empty());
}

TEST_F(WindowRules, TheMenuHasItsFiveItemsInOrder) {
  std::vector<std::pair<std::string, std::string>> items;
  for (const auto& i : TRAY_MENU_ITEMS) items.emplace_back(i.id, i.caption);
  EXPECT_EQ(items, (std::vector<std::pair<std::string, std::string>>{{"show", "显示/隐藏窗口"},
                                                                     {"output", "打开输出目录"},
                                                                     {"settings", "设置"},
                                                                     {"about", "关于"},
                                                                     {"quit", "退出程序"}}));
}

TEST_F(WindowRules, QuitAndCloseAreRefusedWhileATaskRuns) {
  auto token = register_operation("organize");
  handle_tray_menu_event(app, "quit");
  EXPECT_TRUE(handle_window_event(app, WindowEvent::CloseRequested));
  EXPECT_TRUE(handle_window_event(app, WindowEvent::CloseRequested));
  // A cancelled task still blocks until its job has stopped.
  token->cancel();
  EXPECT_TRUE(handle_window_event(app, WindowEvent::CloseRequested));
  // Four refusals: one from the quit item, two from closing while the task runs and one from
  // closing after cancel().
  EXPECT_EQ(events->payloads("tray-quit-blocked"), (std::vector<std::string>{"null", "null", "null", "null"}));
  EXPECT_TRUE(app.calls.empty());  // no update launched, no exit

  unregister_operation(token);
  token.reset();
  // False lets the close proceed. The update is launched on this path too, but no exit is
  // requested, unlike the quit item below.
  EXPECT_FALSE(handle_window_event(app, WindowEvent::CloseRequested));
  EXPECT_EQ(app.calls, (Calls{"launch update"}));
  app.calls.clear();
  handle_tray_menu_event(app, "quit");
  EXPECT_EQ(app.calls, (Calls{"launch update", "exit 0"}));
  EXPECT_EQ(events->payloads("tray-quit-blocked").size(), 4u);
}

// When request_exit returns false, quitting falls back to cleanup_and_exit. The log pins the
// order: update, request, then cleanup with the same code 0.
TEST_F(WindowRules, QuitEndsTheProcessWhenTheLoopCannotBeAsked) {
  app.exit_delivers = false;
  EXPECT_THROW(handle_tray_menu_event(app, "quit"), ExitCalled);
  EXPECT_EQ(app.calls, (Calls{"launch update", "exit 0", "cleanup 0"}));
}

TEST_F(WindowRules, OtherWindowEventsAreLeftAlone) {
  // A running task makes no difference to Other: it is neither refused nor reported.
  auto token = register_operation("rename");
  EXPECT_FALSE(handle_window_event(app, WindowEvent::Other));
  unregister_operation(token);
  EXPECT_FALSE(handle_window_event(app, WindowEvent::Other));
  EXPECT_TRUE(events->events().empty());
  EXPECT_TRUE(app.calls.empty());
}

}  // namespace
}  // namespace orvanta
