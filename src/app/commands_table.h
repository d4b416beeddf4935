#pragma once
// The one place where every command group is added to the registry and the start-up hooks of
// the other parts are wired in.
#include "commands/registry.h"

namespace orvanta {

namespace audit_log {
struct AppState;
}
struct AppHooks;

// Fills the start-up and closing hooks with the parts that own them; called first in main.
void wire_app_hooks(AppHooks& hooks);

void register_all_commands(Registry& registry, audit_log::AppState* state);

}  // namespace orvanta
