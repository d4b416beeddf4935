/*
 * Connects the start-up code to the parts that do the work. wire_app_hooks fills a table of
 * callables and hands the updater its settings, without running any of the hooks itself;
 * register_all_commands later adds the command groups to one registry. The hooks have to be wired
 * first, because main calls the pending-update hook straight afterwards and run_app uses the log
 * hooks before it registers commands.
 */
#include "app/commands_table.h"

#include <cstdlib>

#include "app/app_config.h"
#include "app/app_hooks.h"
#include "app/test_commands.h"
#include "audit_log/audit_log.h"
#include "commands/cancel.h"
#include "commands/classify.h"
#include "commands/cleanup.h"
#include "commands/duplicates.h"
#include "commands/faces.h"
#include "commands/files.h"
#include "commands/geocode.h"
#include "commands/logs.h"
#include "commands/metadata_cmd.h"
#include "commands/organize.h"
#include "commands/rename.h"
#include "commands/smb.h"
#include "commands/updater.h"
#include "geocode/loader.h"
#include "platform/process.h"
#include "tasks/events.h"
#include "updater/updater.h"

namespace orvanta {

void wire_app_hooks(AppHooks& hooks) {
  hooks.init_log_store = [] {
    // init_log_store builds the state in place; it lives until the process ends.
    return std::shared_ptr<audit_log::AppState>(new audit_log::AppState(audit_log::init_log_store()));
  };
  // The retention period is read on each call, so the purge uses the value in force at that
  // moment. Its result is dropped: start-up goes on whatever the purge reports.
  hooks.purge_expired_logs = [](audit_log::AppState& state) {
    (void)audit_log::purge_expired_logs(state.log_dir, state.retention_days.load(), *state.env);
  };
  hooks.load_geodata = [](const std::optional<std::filesystem::path>& resources) { geocode::load_geodata(resources); };
  // The updater talks to the update service the content-security policy names and sends its
  // events to the window.
  updater::Settings update_settings = updater::settings();
  // Starts from the updater's current settings, so fields not assigned here keep their values.
  update_settings.origin = UPDATE_ORIGIN;
  update_settings.emit = [](std::string_view event, const ojson& payload) { (void)emit_event(event, payload); };
#ifdef ORVANTA_TEST_COMMANDS
  // Debug builds under automation may talk to a local test service with its own CA.
  if (platform::automation_requested()) {
    // An unset variable gives a null pointer and leaves the setting alone; the two overrides work
    // independently.
    if (const char* origin = std::getenv("ORVANTA_TEST_UPDATE_ORIGIN")) update_settings.origin = origin;
    if (const char* ca = std::getenv("ORVANTA_TEST_UPDATE_CA_FILE")) update_settings.ca_file = ca;
  }
#endif
  // Comes after the overrides because the settings are moved away here, and before any hook can
  // start the updater.
  updater::set_settings(std::move(update_settings));
  hooks.install_pending_update_at_start = [] { return updater::install_pending_update_at_start(); };
  // The hook type passes the window, but the updater's function takes no argument, so it is
  // ignored.
  hooks.finish_installed_update = [](WindowOps&) { updater::finish_installed_update(); };
  hooks.spawn_startup_update_check = [](WindowOps&) { updater::spawn_startup_update_check(); };
  hooks.launch_pending_update = [] { (void)updater::launch_pending_update(); };
}

void register_all_commands(Registry& registry, audit_log::AppState* state) {
  register_cancel_commands(registry);
  register_files_open_commands(registry);
  register_folder_commands(registry);
  register_move_commands(registry);
  register_thumbnail_commands(registry);
  // Without a log state the log commands are left out of the registry, while the other groups are
  // still added.
  if (state) register_log_commands(registry, *state);
  register_geocode_commands(registry);
  register_metadata_commands(registry);
  register_organize_commands(registry);
  register_rename_commands(registry);
  register_duplicates_commands(registry);
  register_cleanup_commands(registry);
  register_updater_commands(registry);
  register_smb_commands(registry);
  register_classify_commands(registry);
  register_faces_commands(registry);
  register_test_commands(registry);  // Debug builds only
}

}  // namespace orvanta
