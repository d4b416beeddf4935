// The committed place table (geodata/CN.txt) as the build puts it beside the executables.
#include <gtest/gtest.h>

#include <filesystem>

#include "geocode/loader.h"

namespace orvanta::geocode {
namespace {

namespace fs = std::filesystem;

TEST(ShippedTable, LoadsAndAnswersPlaces) {
  const fs::path table = fs::path(ORVANTA_BINARY_DIR) / "geodata" / "CN.txt";
  if (!fs::exists(table)) GTEST_SKIP() << "no place table beside the executables (geodata/CN.txt is missing)";
  GeocoderCell cell;
  load_geodata_from(cell, {table});
  ASSERT_TRUE(cell.ready());
  struct Case {
    double lat, lon;
    const char* place;
  } cases[] = {
      {28.682, 115.8579, "南昌市"},
      {39.9042, 116.4074, "北京市"},
      {22.5431, 114.0579, "深圳市"},  // its row lists 深セン市 before 深圳市
      {31.2304, 121.4737, "上海市"},
  };
  for (const auto& c : cases) {
    auto a = reverse_geocode(cell, c.lat, c.lon);
    ASSERT_TRUE(std::holds_alternative<GeoLocation>(a));
    const auto& loc = std::get<GeoLocation>(a);
    EXPECT_EQ(loc.place.value_or("<none>"), c.place) << c.lat << "," << c.lon;
  }
}

}  // namespace
}  // namespace orvanta::geocode
