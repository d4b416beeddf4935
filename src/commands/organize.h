#pragma once
// The organise command: organize_files_async {sourceDirs, targetDir, rule} -> OrganizeResult[],
// under the cancel scope "organize", with the event organize-progress.
#include "commands/registry.h"
#include "organize/organize.h"
#include "util/json.h"

namespace orvanta {

// The rule as an object {tags, time_source} (other keys ignored) or as the list [tags, time_source].
template <>
struct Decoder<organize::OrganizeRule> {
  static organize::OrganizeRule from(const json& v);
};

void register_organize_commands(Registry& registry);

}  // namespace orvanta
