#include "util/random.h"

#include <gtest/gtest.h>

#include <array>

namespace orvanta {
namespace {

TEST(FillRandom, FillsTheWholeBuffer) {
  std::array<unsigned char, 4096> a{}, b{};
  ASSERT_TRUE(fill_random(a).ok());
  ASSERT_TRUE(fill_random(b).ok());
  EXPECT_NE(a, b);
  // 4096 zero bytes left in place would be a short fill.
  EXPECT_NE(a, (std::array<unsigned char, 4096>{}));
  EXPECT_TRUE(fill_random(std::span<unsigned char>()).ok());
}

}  // namespace
}  // namespace orvanta
