// The committed place table (geodata/CN.txt) as the build puts it beside the executables.
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>

#include "geocode/loader.h"

namespace orvanta::geocode {
namespace {

namespace fs = std::filesystem;

// The table is part of the product: without it the program has no place names at all, so a
// missing table fails here rather than being passed over.
const GeocoderCell& shipped_geocoder() {
  static GeocoderCell* cell = [] {
    auto* c = new GeocoderCell();
    const fs::path table = fs::path(ORVANTA_BINARY_DIR) / "geodata" / "CN.txt";
    load_geodata_from(*c, {table});
    return c;
  }();
  return *cell;
}

GeoLocation answer(double lat, double lon) {
  auto a = reverse_geocode(shipped_geocoder(), lat, lon);
  EXPECT_TRUE(a.ok()) << lat << "," << lon;
  return a.ok() ? *a.value : GeoLocation{};
}

bool one_of(const std::string& s, std::initializer_list<const char*> options) {
  for (const char* o : options)
    if (s == o) return true;
  return false;
}

TEST(ShippedTable, IsBesideTheExecutablesAndLoads) {
  const fs::path table = fs::path(ORVANTA_BINARY_DIR) / "geodata" / "CN.txt";
  ASSERT_TRUE(fs::is_regular_file(table)) << table << " is missing: the build copies geodata/CN.txt there";
  EXPECT_TRUE(shipped_geocoder().ready());
  EXPECT_TRUE(fs::is_regular_file(fs::path(ORVANTA_BINARY_DIR) / "geodata" / "ATTRIBUTION.md"));
}

TEST(ShippedTable, AnswersNanchangWithItsDistrict) {
  ASSERT_TRUE(shipped_geocoder().ready());
  const GeoLocation loc = answer(28.682, 115.8579);
  EXPECT_EQ(loc.province, "江西省");
  EXPECT_EQ(loc.city, "南昌市");
  // The city centre, where 东湖区 and 西湖区 meet (not 南昌县, whose seat bears the city's name).
  EXPECT_TRUE(one_of(loc.district, {"东湖区", "西湖区"})) << loc.district;
  EXPECT_EQ(loc.place.value_or("<none>"), "南昌市");
}

TEST(ShippedTable, AnswersProvinceAndCityOfWellKnownPoints) {
  ASSERT_TRUE(shipped_geocoder().ready());
  struct Case {
    double lat, lon;
    const char* province;
    const char* city;
    const char* district;  // null: not checked (no GeoNames point in that district)
  } cases[] = {
      {39.9042, 116.4074, "北京市", "北京市", "东城区"},  // Tian'anmen
      {31.2304, 121.4737, "上海市", "上海市", nullptr},   // People's Square
      {23.1291, 113.2644, "广东省", "广州市", nullptr},
      {22.5431, 114.0579, "广东省", "深圳市", nullptr},
      {30.6598, 104.0633, "四川省", "成都市", nullptr},  // Tianfu Square
      {43.8256, 87.6168, "新疆维吾尔自治区", "乌鲁木齐市", nullptr},
      {22.2819, 114.1582, "香港特别行政区", "香港特别行政区", "中西区"},  // Central
      {29.2484, 117.8617, "江西省", "上饶市", "婺源县"},                  // a county seat
      {27.9480, 109.5990, "湖南省", "湘西土家族苗族自治州", "凤凰县"},    // another
      {30.3627, 113.4540, "湖北省", "仙桃市", "仙桃市"},                  // a city under its province
      {29.6520, 91.1721, "西藏自治区", "拉萨市", "城关区"},
      {29.5630, 106.5516, "重庆市", "重庆市", nullptr},
      {40.8424, 111.7490, "内蒙古自治区", "呼和浩特市", nullptr},
      // Cities whose own districts have no GeoNames place near the seat: the seat stands for them.
      {26.5783, 106.7135, "贵州省", "贵阳市", nullptr},
      {36.6512, 117.1201, "山东省", "济南市", nullptr},
      {39.5380, 116.6837, "河北省", "廊坊市", nullptr},
      {25.0330, 121.5654, "台湾省", "台北市", nullptr},
      {22.1987, 113.5439, "澳门特别行政区", "澳门特别行政区", nullptr},
  };
  for (const auto& c : cases) {
    const GeoLocation loc = answer(c.lat, c.lon);
    EXPECT_EQ(loc.province, c.province) << c.lat << "," << c.lon;
    EXPECT_EQ(loc.city, c.city) << c.lat << "," << c.lon;
    if (c.district) {
      EXPECT_EQ(loc.district, c.district) << c.lat << "," << c.lon;
    }
  }
}

TEST(ShippedTable, AnswersNearestPlaces) {
  ASSERT_TRUE(shipped_geocoder().ready());
  struct Case {
    double lat, lon;
    const char* place;
  } cases[] = {
      {28.682, 115.8579, "南昌市"},
      {39.9042, 116.4074, "北京市"},
      {22.5431, 114.0579, "深圳市"},  // its row lists 深セン市 before 深圳市
      {31.2304, 121.4737, "上海市"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(answer(c.lat, c.lon).place.value_or("<none>"), c.place) << c.lat << "," << c.lon;
}

}  // namespace
}  // namespace orvanta::geocode
