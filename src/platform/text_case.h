#pragma once
// Unicode letter case for names (full lower-casing, special cases included: "İ" -> "i̇").
#include <string>
#include <string_view>

namespace orvanta::platform {

// The UTF-8 text lower-cased with the full Unicode mapping; invalid bytes become U+FFFD first.
std::string to_lower_full(std::string_view utf8);

}  // namespace orvanta::platform
