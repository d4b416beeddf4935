#pragma once
// Durations as the log lines write them. Pure and reentrant.
#include <chrono>
#include <string>

namespace orvanta {

// A duration as a number and a unit without a space: 1.25s, 12.3456ms, 1.5µs, 0ns.
std::string format_duration(std::chrono::nanoseconds d);

}  // namespace orvanta
