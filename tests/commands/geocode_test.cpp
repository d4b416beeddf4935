/*
 * Tests the two geocoding commands through a registry: one turns a coordinate into place names,
 * the other tells whether the data is loaded. Most tests pass in their own cell, which starts
 * empty and receives a geocoder built from a small sample table, so no test relies on data loaded
 * elsewhere. Argument decoding comes first, then the range check, then the lookup, and each stage
 * has its own error text.
 */
#include "commands/geocode.h"

#include <gtest/gtest.h>

#include "util/numbers.h"

#include "geocode/fixture.h"
#include "support/recording.h"
#include "util/log.h"

namespace orvanta {
namespace {

using orvanta::testing::call;
using orvanta::testing::error_text;

// Builds a new geocoder on each call, because publish takes over ownership of the one it is given.
std::unique_ptr<geocode::Geocoder> sample_geocoder() {
  auto g = geocode::parse_geodata(geocode::testing::sample_table());
  return std::make_unique<geocode::Geocoder>(std::move(*g));
}

TEST(GeocodeCommands, BeforeAndAfterLoading) {
  // The commands read this cell on every call, as the changing answers below show, so it has to
  // outlive the calls made through the registry.
  geocode::GeocoderCell cell;
  Registry r;
  register_geocode_commands(r, cell);
  EXPECT_FALSE(r.is_async("query_location"));
  EXPECT_FALSE(r.is_async("is_geocoder_ready"));

  auto ready = call(r, "is_geocoder_ready");
  EXPECT_TRUE(ready.ok);
  EXPECT_EQ(ready.text, "false");
  auto early = call(r, "query_location", R"({"latitude":28.6567,"longitude":115.877})");
  EXPECT_FALSE(early.ok);
  EXPECT_EQ(error_text(early), geocode::kNotInitialised);

  // A failed load still answers false, never an error.
  cell.mark_failed();
  EXPECT_EQ(call(r, "is_geocoder_ready").text, "false");

  // A cell already marked as failed must still accept a geocoder and become ready.
  ASSERT_TRUE(cell.publish(sample_geocoder()));
  EXPECT_EQ(call(r, "is_geocoder_ready").text, "true");
  auto found = call(r, "query_location", R"({"latitude":28.6567,"longitude":115.877})");
  ASSERT_TRUE(found.ok) << found.text;
  EXPECT_EQ(
      found.text,
      R"({"latitude":28.6567,"longitude":115.877,"province":"江西","city":"南昌市","district":"西湖区","place":"南昌市"})");
  // Whole numbers are numbers too; the answer repeats them as floats.
  auto whole = call(r, "query_location", R"({"latitude":23,"longitude":113.75})");
  ASSERT_TRUE(whole.ok) << whole.text;
  // Compares only the start: 23 comes back as 23.0, and the place names for this point are not the
  // matter here.
  EXPECT_EQ(whole.text.rfind(R"({"latitude":23.0,"longitude":113.75,)", 0), 0u) << whole.text;
}

TEST(GeocodeCommands, RefusesBadCoordinates) {
  geocode::GeocoderCell cell;
  ASSERT_TRUE(cell.publish(sample_geocoder()));
  Registry r;
  register_geocode_commands(r, cell);
  // The limits are inclusive: 90 and -180 are answered, 90.0000001 is not. When both values are
  // out of range the latitude is reported. Errors ending in ": " are given only as far as the
  // decoder's own text begins.
  struct Case {
    const char* args;
    const char* error;  // null: answered
  } cases[] = {
      {R"({"latitude":90,"longitude":-180})", nullptr},
      {R"({"latitude":-90,"longitude":180})", nullptr},
      {R"({"latitude":90.0000001,"longitude":0})", "纬度超出范围（-90 到 90）"},
      {R"({"latitude":-91,"longitude":0})", "纬度超出范围（-90 到 90）"},
      {R"({"latitude":0,"longitude":180.5})", "经度超出范围（-180 到 180）"},
      {R"({"latitude":1e308,"longitude":-1e308})", "纬度超出范围（-90 到 90）"},
      {R"({"longitude":115.8})",
       "invalid args `latitude` for command `query_location`: command query_location missing required key latitude"},
      {R"({"latitude":28.6})",
       "invalid args `longitude` for command `query_location`: command query_location missing required key longitude"},
      {R"({"latitude":"28.6","longitude":115.8})", "invalid args `latitude` for command `query_location`: "},
      {R"({"latitude":null,"longitude":115.8})", "invalid args `latitude` for command `query_location`: "},
      {R"({"latitude":28.6,"longitude":[115.8]})", "invalid args `longitude` for command `query_location`: "},
  };
  for (const auto& c : cases) {
    auto a = call(r, "query_location", c.args);
    if (c.error == nullptr) {
      EXPECT_TRUE(a.ok) << c.args << " -> " << a.text;
    } else {
      // An assertion that stops the test, so error_text is not applied to a successful answer.
      ASSERT_FALSE(a.ok) << c.args;
      EXPECT_EQ(error_text(a).rfind(c.error, 0), 0u) << c.args << " -> " << error_text(a);
    }
  }
}

TEST(GeocodeCommands, LogLines) {
  geocode::GeocoderCell cell;
  Registry r;
  register_geocode_commands(r, cell);
  log::init("debug", "never");
  ::testing::internal::CaptureStderr();
  // No geocoder is loaded, so these queries fail, yet each coordinate must still be logged.
  call(r, "query_location", R"({"latitude":28,"longitude":115.8579})");
  call(r, "query_location", R"({"latitude":1e-7,"longitude":-0.5})");
  call(r, "is_geocoder_ready");
  std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(logged.find("逆地理坐标: lat=28, lng=115.8579"), std::string::npos) << logged;
  // 1e-7 is logged in plain decimals, without an exponent.
  EXPECT_NE(logged.find("逆地理坐标: lat=0.0000001, lng=-0.5"), std::string::npos) << logged;
  // The ready check logs at debug level, so its line is expected only where that level is enabled
  // for this module.
  if (log::enabled(log::Level::Debug, "orvanta::commands::geocode")) {
    EXPECT_NE(logged.find("地理编码器状态: false"), std::string::npos) << logged;
  }
}

// The text has just enough digits to give back the same double, never an exponent: 0.1 + 0.2 needs
// 17 significant digits, while 28.682 needs five. Negative zero keeps its sign.
TEST(GeocodeCommands, ShortestDecimal) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {{116.0, "116"},
               {28.682, "28.682"},
               {-0.5, "-0.5"},
               {0.0, "0"},
               {-0.0, "-0"},
               {1e-7, "0.0000001"},
               {1e21, "1000000000000000000000"},
               {0.1 + 0.2, "0.30000000000000004"}};
  for (const auto& c : cases) EXPECT_EQ(shortest_decimal(c.v), c.text);
}

TEST(GeocodeCommands, ProcessWideRegistration) {
  Registry r;
  register_geocode_commands(r);
  EXPECT_TRUE(r.contains("query_location"));
  auto a = call(r, "is_geocoder_ready");
  EXPECT_TRUE(a.ok);
  // The overload without a cell uses process-wide state, so the expected text is read from that
  // state instead of assuming whether data was loaded.
  EXPECT_EQ(a.text, geocode::geocoder_ready() ? "true" : "false");
}

}  // namespace
}  // namespace orvanta
