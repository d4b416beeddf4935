#pragma once
// The rename command: batch_rename_async {paths, targetDir, rule} -> RenameResult[], under the
// cancel scope "rename", with the event rename-progress.
#include "commands/registry.h"
#include "rename/rename.h"
#include "util/json.h"

namespace orvanta {

// Each record as an object (other keys ignored) or as the list of its fields in order.
template <>
struct Decoder<rename::TemplatePart> {
  static rename::TemplatePart from(const json& v);
};
template <>
struct Decoder<rename::RenameRule> {
  static rename::RenameRule from(const json& v);
};

void register_rename_commands(Registry& registry);

}  // namespace orvanta
