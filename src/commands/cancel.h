#pragma once
// The cancel command over the cancellation registry of src/tasks/cancel.h.
#include "commands/registry.h"
#include "tasks/cancel.h"

namespace orvanta {

void register_cancel_commands(Registry& registry);  // cancel_operation

}  // namespace orvanta
