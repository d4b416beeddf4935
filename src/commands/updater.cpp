/*
 * Connects the updater to the command registry: one command starts a manual check without
 * returning its outcome, the other takes the pending notice.
 */
#include "commands/updater.h"

#include "updater/updater.h"

namespace orvanta {

void register_updater_commands(Registry& registry) {
  registry.add_sync("check_for_updates", [](const Args&) {
    updater::spawn_manual_update_check();
    return Outcome::success();
  });
  registry.add_sync("take_update_notice", [](const Args&) {
    auto notice = updater::take_installed_notice();
    return Outcome::success(notice ? std::move(*notice) : ojson(nullptr));
  });
}

}  // namespace orvanta
