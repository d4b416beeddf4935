/*
 * Compares the compact JSON text with fixed tables, with the digits std::to_chars finds and with
 * the library's own dump. Numbers must read back to the same value and use no more digits than
 * that needs. The random values come from fixed seeds, so a failure can be repeated.
 */
#include "util/json.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <random>

namespace orvanta {
namespace {

// Whole numbers keep a ".0". The exponent form starts at 1e21 and, on the small side, between
// 1.5e-6, still written out, and 1e-7. NaN and the infinities have no JSON form and become null.
TEST(CompactJson, FloatsInTheirShortestRoundTripForm) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {100.0, "100.0"},
      {0.5, "0.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {34.0 / 167 * 100, "20.35928143712575"},
      {100.0 / 3, "33.333333333333336"},
      {1e-7, "1e-7"},
      {-2.5e-12, "-2.5e-12"},
      {1e21, "1e21"},
      {1e300, "1e300"},
      {123456789012345680000.0, "123456789012345680000.0"},
      {1e20, "100000000000000000000.0"},
      {0.000001, "0.000001"},
      {1.5e-6, "0.0000015"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {28.682, "28.682"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_compact(ojson(c.value)), c.text) << c.text;
}

TEST(CompactJson, EveryFloatReadsBackAndIsNoLongerThanNeeded) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> lat(-90, 90);
  // A failed ASSERT leaves only this lambda, so the loops below go on with the next value.
  auto check = [](double d) {
    const std::string text = to_compact(ojson(d));
    ASSERT_EQ(json::parse(text).get<double>(), d) << text;
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string shortest(buf, r.ptr);
    // As many significant digits as the shortest scientific form needs, never more.
    auto digits = [](const std::string& s) {
      std::string mantissa = s.substr(0, s.find('e'));
      std::string d;
      for (char c : mantissa)
        if (c >= '0' && c <= '9') d += c;
      d.erase(0, d.find_first_not_of('0'));
      while (!d.empty() && d.back() == '0') d.pop_back();
      return d;
    };
    ASSERT_EQ(digits(text), digits(shortest)) << text;
  };
  // Percentages i of n, 0 and 100 included, many of them without a short decimal form.
  for (int n = 1; n <= 400; ++n)
    for (int i = 0; i <= n; ++i) check(100.0 * i / n);
  for (int i = 0; i < 20000; ++i) check(lat(rng));
}

// Widened to double, 0.8F would print as 0.800000011920929; f32_json has to keep the shorter text
// that still identifies the float.
TEST(CompactJson, SinglePrecisionValuesInTheFloatsOwnShortestForm) {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {
      {0.8F, "0.8"},
      {1.0F, "1.0"},
      {0.0F, "0.0"},
      {0.1F + 0.2F, "0.3"},
      {1.0F / 3, "0.33333334"},
      {0.99999994F, "0.99999994"},
      {1e-8F, "1e-8"},
      {3.4028235e38F, "3.4028235e38"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_compact(f32_json(c.value)), c.text) << c.text;

  // Every text reads back as the same float and has the digits std::to_chars(float) gives.
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> unit(0.0F, 1.0F);
  for (int i = 0; i < 20000; ++i) {
    const float f = unit(rng);
    const std::string text = to_compact(f32_json(f));
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, f);
    std::string shortest(buf, r.ptr);
    ASSERT_EQ(static_cast<float>(json::parse(text).get<double>()), f) << text;
    // std::to_chars writes 1 for 1.0F, while the JSON text keeps ".0".
    if (shortest.find('.') == std::string::npos && shortest.find('e') == std::string::npos) shortest += ".0";
    // Exponents are spelled differently (1e-05 against 1e-5), so such values rely on the read-back
    // above.
    if (shortest.find('e') == std::string::npos) {
      ASSERT_EQ(text, shortest);
    }
  }
}

TEST(CompactJson, StructureKeysAndTextsAsTheLibraryWritesThem) {
  ojson v = ojson::object();
  // "z" goes in before "a" because ojson keeps the order of insertion; sorted keys would show.
  v["z"] = 1;
  v["a"] = ojson::array({true, false, nullptr, -3, std::uint64_t{18446744073709551615u}, 1.5});
  v["引号\"\n"] = "\x01 照片 \\";
  v["empty"] = ojson::object();
  EXPECT_EQ(to_compact(v), v.dump());
  EXPECT_THROW(to_compact(ojson(std::string("\xff"))), DecodeError);
  // Keys are held to the same UTF-8 rule as values.
  EXPECT_THROW(to_compact(ojson::object({{"\xff", 1}})), DecodeError);
}

}  // namespace
}  // namespace orvanta
