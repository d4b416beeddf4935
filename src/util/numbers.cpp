/*
 * Prints a double in fixed notation with the fewest round-trip digits; 1e300 takes 301 characters,
 * well inside the 512-byte buffer.
 */
#include "util/numbers.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace orvanta {

std::string shortest_decimal(double value) {
  if (std::isnan(value)) return "NaN";
  char buf[512];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", value);
  return std::string(buf, end);
}

}  // namespace orvanta
