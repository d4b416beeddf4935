#pragma once
// The duplicate commands: find_duplicates_async {paths, detectMode} -> DuplicateScanResult
// (scope "duplicate", event duplicate-progress; no path checks), and clean_duplicates
// {paths, useTrash} -> BatchResult (scope "duplicate-clean", event duplicate-clean-progress;
// every path absolute and no folder).
#include "commands/registry.h"

namespace orvanta {

void register_duplicates_commands(Registry& registry);

}  // namespace orvanta
