#pragma once
// The options of the native open and save dialogs as the page sends them:
//   { options: { directory, multiple, title, defaultPath, filters: [{ name, extensions }] } }
// (the options may also come at the top level). Unknown keys and wrong types are ignored.
#include <string>
#include <vector>

#include "util/json.h"

namespace orvanta {

struct DialogFilter {
  std::string name;
  std::vector<std::string> patterns;  // glob patterns that match the extension in any case
};

struct DialogOptions {
  bool directory = false;
  bool multiple = false;
  std::string title;
  std::string default_path;
  std::vector<DialogFilter> filters;
};

DialogOptions read_dialog_options(const json& args);
// "onnx" -> "*.[oO][nN][nN][xX]"; "*" -> "*". Glob characters in the extension match themselves.
std::string any_case_pattern(const std::string& extension);

}  // namespace orvanta
