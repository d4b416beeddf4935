#pragma once
// The places where start-up and closing call into other parts of the program: the updater,
// the activity-log store and the geodata loader. Each hook does nothing until the part that
// owns it is wired in (src/app/commands_table.cpp).
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace orvanta {

namespace audit_log {
struct AppState;  // the activity-log state (src/audit_log/audit_log.h)
}
class WindowOps;

struct AppHooks {
  // Before any logger exists: true when a pending installer was started and the process ends.
  std::function<bool()> install_pending_update_at_start = [] { return false; };
  // Builds the activity-log state (logs folder, retention).
  std::function<std::shared_ptr<audit_log::AppState>()> init_log_store = [] {
    return std::shared_ptr<audit_log::AppState>();
  };
  // Deletes expired log entries; its result is ignored.
  std::function<void(audit_log::AppState&)> purge_expired_logs = [](audit_log::AppState&) {};
  // Runs on its own detached thread (geocode::spawn_geodata_loader, which catches what it
  // throws) and publishes the geocoder.
  std::function<void(std::optional<std::filesystem::path>)> load_geodata =
      [](const std::optional<std::filesystem::path>&) {};
  std::function<void(WindowOps&)> finish_installed_update = [](WindowOps&) {};
  std::function<void(WindowOps&)> spawn_startup_update_check = [](WindowOps&) {};
  // Before the application ends: starts a downloaded installer when one is pending.
  std::function<void()> launch_pending_update = [] {};
};

AppHooks& app_hooks();

}  // namespace orvanta
