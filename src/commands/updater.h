#pragma once
// The updater's commands, both synchronous (main thread):
//   check_for_updates  -> null at once; the check runs on a thread of its own and reports
//                         through the update-* events
//   take_update_notice -> the installed-update notice {releaseNotes, version} once, else null
#include "commands/registry.h"

namespace orvanta {

void register_updater_commands(Registry& registry);

}  // namespace orvanta
