#pragma once
// Process start-up: run_app sets up logging and the activity-log state, configures the window
// shell, creates the application context on a thread with an 8 MiB stack, and runs the event
// loop. setup_app is the shell's set-up step (geodata loader, updater steps, tray).
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_config.h"
#include "app/window_rules.h"
#include "commands/registry.h"

namespace orvanta {

namespace audit_log {
struct AppState;
}

inline constexpr std::size_t CONTEXT_THREAD_STACK = std::size_t{8} * 1024 * 1024;  // 8,388,608 bytes
inline constexpr int EXIT_CONTEXT_FAILED = 101;

// The application as setup_app sees it.
class AppHandle : public WindowOps {
 public:
  // The folder of the program's resources; none when it cannot be told.
  virtual std::optional<std::filesystem::path> resource_dir() = 0;
  // Builds the tray icon `id` with its tooltip, menu items (in order) and icon (when there is
  // one). An error text on failure.
  virtual std::optional<std::string> build_tray(const char* id, const char* tooltip,
                                                const std::vector<TrayMenuItem>& items, const AppIcon* icon) = 0;
};

using SecondInstanceHandler = std::function<void(WindowOps&, const std::vector<std::string>&, const std::string&)>;
using SetupHook = std::function<std::optional<std::string>(AppHandle&)>;
using WindowEventHook = std::function<bool(WindowOps&, WindowEvent)>;  // true: prevent
using InvokeHandler = std::function<void(Request)>;

// The window shell, configured in start-up order and then run.
class Shell {
 public:
  virtual ~Shell() = default;
  virtual void set_single_instance(SecondInstanceHandler handler) = 0;
  virtual void set_setup_hook(SetupHook hook) = 0;
  virtual void set_window_event_hook(WindowEventHook hook) = 0;
  virtual void manage_state(std::shared_ptr<audit_log::AppState> state) = 0;
  virtual void set_invoke_handler(InvokeHandler handler) = 0;
  // Builds the application (facilities, the main window, the set-up hook) and runs the event
  // loop; the loop's exit code.
  virtual int run(AppContext context) = 0;
};

// Runs `build` on a new thread with an 8 MiB stack and waits for it. A thread that cannot be
// created stops the process ("unable to create thread with 8MiB stack"); a build without a
// context ends it with exit code 101.
AppContext create_context(const std::function<std::optional<AppContext>()>& build);

std::optional<std::string> setup_app(AppHandle& app);

// The whole start-up after the update check; returns the exit code of the event loop.
int run_app(Shell& shell);

}  // namespace orvanta
