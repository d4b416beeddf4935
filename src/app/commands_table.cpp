#include "app/commands_table.h"

#include "app/app_hooks.h"
#include "app/test_commands.h"
#include "audit_log/audit_log.h"
#include "commands/cancel.h"
#include "commands/files.h"
#include "commands/geocode.h"
#include "commands/logs.h"
#include "commands/metadata_cmd.h"
#include "geocode/loader.h"

namespace orvanta {

void wire_app_hooks(AppHooks& hooks) {
  hooks.init_log_store = [] {
    // init_log_store builds the state in place; it lives until the process ends.
    return std::shared_ptr<audit_log::AppState>(new audit_log::AppState(audit_log::init_log_store()));
  };
  hooks.purge_expired_logs = [](audit_log::AppState& state) {
    (void)audit_log::purge_expired_logs(state.log_dir, state.retention_days.load(), *state.env);
  };
  hooks.load_geodata = [](std::optional<std::filesystem::path> resources) { geocode::load_geodata(resources); };
  // The updater's hooks keep doing nothing until the updater exists.
}

void register_all_commands(Registry& registry, audit_log::AppState* state) {
  register_cancel_commands(registry);
  register_files_open_commands(registry);
  register_folder_commands(registry);
  register_thumbnail_commands(registry);
  if (state) register_log_commands(registry, *state);
  register_geocode_commands(registry);
  register_metadata_commands(registry);
  register_test_commands(registry);  // Debug builds only
}

}  // namespace orvanta
