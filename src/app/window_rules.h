#pragma once
// How the application reacts to what does not come from the page: a second launch, the tray
// icon and its menu, and every request to close the main window. All of it runs on the main
// thread and holds no state; the window system is reached through WindowOps.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

// One window of the shell. Each operation answers false when it failed.
class WindowHandle {
 public:
  virtual ~WindowHandle() = default;
  virtual bool show() = 0;
  virtual bool unminimize() = 0;
  virtual bool set_focus() = 0;
  virtual bool hide() = 0;
  // Visible (a minimised window counts as visible); none when the question failed.
  virtual std::optional<bool> is_visible() = 0;
};

// The application as the handlers see it.
class WindowOps {
 public:
  virtual ~WindowOps() = default;
  virtual WindowHandle* window(std::string_view label) = 0;  // none when there is no such window
  // Asks the event loop to end with `code`; false when the request could not be delivered.
  virtual bool request_exit(int code) = 0;
  // The shell's clean-up, then the end of the process with `code` at once.
  [[noreturn]] virtual void cleanup_and_exit(int code) = 0;
};

inline constexpr const char* MAIN_WINDOW_LABEL = "main";
inline constexpr const char* TRAY_ID = "main-tray";
inline constexpr const char* TRAY_TOOLTIP = "Orvanta";

struct TrayMenuItem {
  const char* id;
  const char* caption;
};
// The tray menu, in menu order.
inline constexpr std::array<TrayMenuItem, 5> TRAY_MENU_ITEMS = {{
    {"show", "显示/隐藏窗口"},
    {"output", "打开输出目录"},
    {"settings", "设置"},
    {"about", "关于"},
    {"quit", "退出程序"},
}};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };
struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave } kind = Kind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
};

enum class WindowEvent { CloseRequested, Other };

void show_main_window(WindowOps& app);
void on_second_instance(WindowOps& app, const std::vector<std::string>& argv, const std::string& cwd);
void handle_tray_icon_event(WindowOps& app, const TrayIconEvent& event);
void handle_tray_menu_event(WindowOps& app, std::string_view id);
// Answers true when the close must be prevented (a task is running).
bool handle_window_event(WindowOps& app, WindowEvent event);

}  // namespace orvanta
