/*
 * Formats a duration in the largest unit that gives a whole part of at least one, with negative
 * values shown as 0ns.
 */
#include "util/durations.h"

#include <fmt/format.h>

namespace orvanta {

std::string format_duration(std::chrono::nanoseconds d) {
  using std::chrono::nanoseconds;
  auto ns = d.count() < 0 ? 0 : static_cast<unsigned long long>(d.count());
  auto with_fraction = [](unsigned long long whole, unsigned long long frac, int digits, const char* unit) {
    std::string out = std::to_string(whole);
    if (frac != 0) {
      // Padding keeps the leading zeros: 1,050,000,000 ns leaves 50,000,000, written "050000000"
      // and stripped to "05", giving "1.05s".
      std::string f = fmt::format("{:0{}}", frac, digits);
      while (!f.empty() && f.back() == '0') f.pop_back();
      out += "." + f;
    }
    return out + unit;
  };
  if (ns >= 1'000'000'000ULL) return with_fraction(ns / 1'000'000'000ULL, ns % 1'000'000'000ULL, 9, "s");
  if (ns >= 1'000'000ULL) return with_fraction(ns / 1'000'000ULL, ns % 1'000'000ULL, 6, "ms");
  if (ns >= 1'000ULL) return with_fraction(ns / 1'000ULL, ns % 1'000ULL, 3, "\u00b5s");
  return std::to_string(ns) + "ns";
}

}  // namespace orvanta
