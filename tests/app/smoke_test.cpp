/*
 * Parses a one-element array to show that the JSON library works.
 */
#include <gtest/gtest.h>

#include "util/json.h"

TEST(Smoke, JsonIsThere) { EXPECT_EQ(orvanta::ojson::parse("[1]").size(), 1u); }
