/*
 * Checks that format_duration picks the largest unit the value reaches and writes the rest as a
 * decimal fraction without trailing zeros: 1'250'000'000 ns gives 1.25s.
 */
#include "util/durations.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

TEST(Durations, Text) {
  struct Case {
    long long ns;
    const char* text;
  };
  for (auto c : {Case{0, "0ns"}, Case{999, "999ns"}, Case{1000, "1µs"}, Case{1500, "1.5µs"},
                 Case{12'345'600, "12.3456ms"}, Case{1'000'000, "1ms"}, Case{1'250'000'000, "1.25s"},
                 Case{2'000'000'000, "2s"}, Case{3'040'000'000, "3.04s"}, Case{1'000'000'001, "1.000000001s"}}) {
    EXPECT_EQ(format_duration(std::chrono::nanoseconds(c.ns)), c.text) << c.ns;
  }
}

}  // namespace
}  // namespace orvanta
