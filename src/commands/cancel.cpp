/*
 * Registers one synchronous command that passes its optional scope to cancel_running_operations
 * and answers the result.
 */
#include "commands/cancel.h"

namespace orvanta {

void register_cancel_commands(Registry& registry) {
  registry.add_sync("cancel_operation", [](const Args& args) {
    return Outcome::success(cancel_running_operations(args.opt<std::string>("scope")));
  });
}

}  // namespace orvanta
