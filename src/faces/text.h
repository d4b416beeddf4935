#pragma once
// Text rules of the person names. Pure functions, safe on any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::faces {

// The text without Unicode white space (the White_Space property) at either end.
std::string trim_white_space(std::string_view text);

}  // namespace orvanta::faces
