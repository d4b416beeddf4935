#pragma once
// Commands that exist only in Debug builds, for the end-to-end tests of the window: a long
// job under a cancel scope that reports progress. Release builds register nothing.
#include "commands/registry.h"

namespace orvanta {

void register_test_commands(Registry& registry);

}  // namespace orvanta
