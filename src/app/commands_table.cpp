#include "app/commands_table.h"

#include "app/app_hooks.h"
#include "app/test_commands.h"
#include "commands/cancel.h"
#include "commands/files.h"

namespace orvanta {

void wire_app_hooks(AppHooks& /*hooks*/) {
  // hooks.install_pending_update_at_start, hooks.init_log_store, hooks.purge_expired_logs,
  // hooks.load_geodata, hooks.finish_installed_update, hooks.spawn_startup_update_check and
  // hooks.launch_pending_update are set here as their parts land.
}

void register_all_commands(Registry& registry, audit_log::AppState* /*state*/) {
  register_cancel_commands(registry);
  register_files_open_commands(registry);
  register_test_commands(registry);  // Debug builds only
  // Further groups (log store, geocoder, organise, ...) are added here; their start-up steps
  // go into app_hooks() (install_pending_update_at_start, init_log_store, load_geodata, ...).
}

}  // namespace orvanta
