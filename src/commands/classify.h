#pragma once
// The classification commands: list_builtin_models {} -> ModelInfo[] and validate_model_path
// {modelPath} -> bool (both synchronous, on the main thread: validating loads the whole model),
// and classify_images_async {modelSource, isBuiltin, imagePaths, rule, outputDir} ->
// ClassifyResult[] (asynchronous, under the cancel scope "classify" and the one AI-task flag
// it shares with face clustering).
#include <string>
#include <string_view>

#include "classify/classify.h"
#include "commands/registry.h"

namespace orvanta {

template <>
struct Decoder<classify::ClassifyRule> {
  static classify::ClassifyRule from(const json& v);
};

// The text without Unicode white space at either end.
std::string trim_white_space(std::string_view text);

void register_classify_commands(Registry& registry);

}  // namespace orvanta
