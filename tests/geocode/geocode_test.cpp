#include "geocode/geocode.h"
#include "util/utf8.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "geocode/fixture.h"

namespace orvanta::geocode {
namespace {

using testing::line;
using testing::padding;
using testing::Row;

Geocoder parse_ok(const std::string& text) {
  auto g = parse_geodata(text);
  EXPECT_TRUE(g.has_value());
  return g ? std::move(*g) : Geocoder{};
}

// ---- Names ----------------------------------------------------------------------------------

TEST(PickChineseName, ChoosesBySuffixThenLength) {
  struct Case {
    const char* alternates;
    const char* expected;
  } cases[] = {
      {"Peking,北京,北京市", "北京市"},  // a division ending wins over the first Chinese piece
      {"洪城,南昌", "洪城"},             // no ending: shortest, first on ties
      {"Beijing, 北京市", " 北京市"},    // pieces are not trimmed
      {"Beijing,Peking", ""},            // nothing Chinese
      {"", ""},
      {",,北京,,", "北京"},  // empty pieces fall out
      {"内蒙古,锡林郭勒盟", "锡林郭勒盟"},
      {"伊金霍洛,伊金霍洛旗", "伊金霍洛旗"},
      {"长乐,长乐县", "长乐县"},
      {"新疆维吾尔自治区,新疆", "新疆维吾尔自治区"},  // 自治区 ends in 区
      {"Shenzhen,深セン市,深圳,深圳市", "深圳市"},    // Japanese spelling passed over
      {"서울,首尔,首尔市", "首尔市"},                 // Korean spelling passed over
      {"ｼﾝｾﾝ市,深圳", "深圳"},                        // half-width katakana
      {"東京都,东京", "东京"},                        // both Han, no ending: the shorter (equal: first)
      {"Canton,广州市区,广州", "广州市区"},
  };
  for (const auto& c : cases) EXPECT_EQ(pick_chinese_name(c.alternates), c.expected) << c.alternates;
}

// ---- Field parsing ----------------------------------------------------------------------------

TEST(ParseCoordinate, AcceptsDecimalTextsOnly) {
  struct Case {
    const char* text;
    std::optional<double> expected;
  } cases[] = {
      {"28.682", 28.682}, {"-115.5", -115.5}, {"+28.5", 28.5}, {"1e1", 10.0}, {".5", 0.5},       {"5.", 5.0},
      {"0", 0.0},         {" 28.5", {}},      {"28.5 ", {}},   {"", {}},      {"+", {}},         {"++1", {}},
      {"+-1", {}},        {"nan", {}},        {"NaN", {}},     {"inf", {}},   {"-infinity", {}}, {"1e999", {}},
      {"0x10", {}},       {"28,5", {}},       {"abc", {}},     {"1.2.3", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_coordinate(c.text), c.expected) << '"' << c.text << '"';
}

TEST(TextChecks, Utf8AndLineCounts) {
  // The loader's check is utf8::is_valid.
  EXPECT_TRUE(utf8::is_valid("南昌 Nanchang ナ 😀"));
  EXPECT_TRUE(utf8::is_valid(""));
  for (const char* bad : {"\xff", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe5\x8d", "a\x80"})
    EXPECT_FALSE(utf8::is_valid(bad)) << "bad sequence accepted";

  struct Case {
    const char* text;
    std::size_t lines;
  } cases[] = {{"", 0}, {"a", 1}, {"a\n", 1}, {"a\nb", 2}, {"\n\n", 2}, {"a\r\nb\r\n", 2}, {"a\n\nb\n", 3}};
  for (const auto& c : cases) EXPECT_EQ(count_lines(c.text), c.lines) << c.text;
}

// ---- Trees --------------------------------------------------------------------------------------

std::vector<GeoRecord> random_records(std::size_t n, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> lat(18.0, 53.0), lon(73.0, 135.0);
  std::vector<GeoRecord> out;
  for (std::size_t i = 0; i < n; ++i) {
    Point p = unit_vector(lat(rng), lon(rng));
    out.push_back(GeoRecord{fmt::format("r{}", i), "", "", "", "", p[0], p[1], p[2]});
  }
  return out;
}

TEST(KdTree, AgreesWithBruteForceSearch) {
  std::mt19937_64 rng(7);
  for (std::size_t n : {1u, 2u, 3u, 10u, 1000u, 5000u}) {
    auto records = random_records(n, rng);
    KdTree tree = build_tree(records);
    ASSERT_EQ(tree.nodes.size(), n);
    std::uniform_real_distribution<double> lat(-90, 90), lon(-180, 180);
    for (int q = 0; q < 300; ++q) {
      // Half the queries inside the data's area, half anywhere on the globe.
      Point t = q % 2 ? unit_vector(lat(rng), lon(rng)) : unit_vector(18 + lat(rng) / 5 + 18, 100 + lon(rng) / 6);
      const GeoRecord* best = &records[0];
      for (const auto& r : records)
        if (squared_distance(r, t) < squared_distance(*best, t)) best = &r;
      EXPECT_EQ(find_nearest(tree, t).name, best->name) << "n=" << n << " query " << q;
    }
  }
}

// The search pruned on the splitting plane alone, kept here as the reference: pruning on the
// far child's box must answer the very same record (ties included), not merely as near a one.
std::int32_t plane_pruned_nearest(const KdTree& tree, const Point& t, std::int32_t index, unsigned depth,
                                  double& distance) {
  const KdNode& node = tree.nodes[static_cast<std::size_t>(index)];
  const unsigned axis = depth % 3;
  const std::int32_t near_child = t[axis] < node.point[axis] ? node.left : node.right;
  const std::int32_t far_child = t[axis] < node.point[axis] ? node.right : node.left;
  std::int32_t best = index;
  distance = squared_distance(tree.records[static_cast<std::size_t>(index)], t);
  if (near_child >= 0) {
    const double own = distance;
    best = plane_pruned_nearest(tree, t, near_child, depth + 1, distance);
    if (own < distance) {
      best = index;
      distance = own;
    }
  }
  if (far_child >= 0) {
    const double diff = node.point[axis] - t[axis];
    double far = 0;
    if (diff * diff < distance) {
      const std::int32_t f = plane_pruned_nearest(tree, t, far_child, depth + 1, far);
      if (far < distance) {
        best = f;
        distance = far;
      }
    }
  }
  return best;
}

TEST(KdTree, BoxPruningAnswersWhatPlanePruningAndBruteForceAnswer) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> lat(-90, 90), lon(-180, 180), china_lat(18, 53), china_lon(73, 135);
  // Spread records; and records on a coarse grid with many on the same spot, where ties abound.
  std::vector<std::vector<GeoRecord>> sets = {random_records(3000, rng)};
  std::vector<GeoRecord> grid;
  for (std::size_t i = 0; i < 3000; ++i) {
    const Point p = unit_vector(std::round(china_lat(rng)), std::round(china_lon(rng)));
    grid.push_back(GeoRecord{fmt::format("g{}", i), "", "", "", "", p[0], p[1], p[2]});
  }
  sets.push_back(std::move(grid));
  for (const auto& records : sets) {
    const KdTree tree = build_tree(records);
    for (int q = 0; q < 20000; ++q) {
      // A third anywhere on the globe, a third in the records' area, a third on grid points.
      const Point t = q % 3 == 0   ? unit_vector(lat(rng), lon(rng))
                      : q % 3 == 1 ? unit_vector(china_lat(rng), china_lon(rng))
                                   : unit_vector(std::round(china_lat(rng)), std::round(china_lon(rng)));
      double nearest = std::numeric_limits<double>::infinity();
      for (const auto& r : records) nearest = std::min(nearest, squared_distance(r, t));
      double reference_distance = 0;
      const std::int32_t reference = plane_pruned_nearest(tree, t, 0, 0, reference_distance);
      const GeoRecord& found = find_nearest(tree, t);
      ASSERT_EQ(squared_distance(found, t), nearest) << records[0].name << " query " << q;
      ASSERT_EQ(found.name, tree.records[static_cast<std::size_t>(reference)].name)
          << records[0].name << " query " << q;
    }
  }
}

TEST(KdTree, MedianSplitIsStableOnEqualCoordinates) {
  // Three records on the same spot: the stable sort keeps file order, the median (index 1) is the
  // root, and a query there answers the first record reached on the near side.
  Point p = unit_vector(30, 110);
  std::vector<GeoRecord> same = {{"a", "", "", "", "", p[0], p[1], p[2]},
                                 {"b", "", "", "", "", p[0], p[1], p[2]},
                                 {"c", "", "", "", "", p[0], p[1], p[2]}};
  KdTree tree = build_tree(same);
  EXPECT_EQ(tree.records[0].name, "b");
  ASSERT_GE(tree.nodes[0].left, 0);
  ASSERT_GE(tree.nodes[0].right, 0);
  EXPECT_EQ(tree.records[static_cast<std::size_t>(tree.nodes[0].left)].name, "a");
  // Equal coordinates go right, and a tie keeps the near side's record.
  EXPECT_EQ(find_nearest(tree, p).name, "c");
  EXPECT_THROW(build_tree({}), std::logic_error);
}

// ---- Parsing a table ----------------------------------------------------------------------------

TEST(ParseGeodata, BuildsMapsAndTrees) {
  Geocoder g = parse_ok(testing::sample_table());
  EXPECT_EQ(g.provinces.size(), 3u);
  EXPECT_EQ(g.provinces.at("03"), "江西");
  EXPECT_EQ(g.cities.at("03_3601"), "南昌市");
  EXPECT_EQ(g.cities.at("22_1101"), "北京市");  // from a 12-field row
  ASSERT_TRUE(g.places && g.divisions);
  EXPECT_EQ(g.places->nodes.size(), 4u);
  EXPECT_EQ(g.divisions->nodes.size(), 9u);  // the 12-field rows are no records
}

TEST(ParseGeodata, RowRules) {
  const std::string pad = padding(100);
  // Later ADM1 wins; an ADM2 without admin1 adds no city but is a division.
  Geocoder g = parse_ok(pad + line({"Old", "旧名省", "30", "110", "A", "ADM1", "42", "", ""}) + "\n" +
                        line({"New", "新名省", "30", "110", "A", "ADM1", "42", "", ""}) + "\n" +
                        line({"Orphan", "孤市", "31", "111", "A", "ADM2", "", "9901", ""}) + "\n");
  EXPECT_EQ(g.provinces.at("42"), "新名省");
  EXPECT_TRUE(g.cities.empty());
  EXPECT_EQ(g.divisions->nodes.size(), 3u);

  // Rows that give no record: too few fields, bad or non-finite or off-globe coordinates,
  // classes and codes compared case-sensitively, other codes of class A.
  const std::vector<std::string> dropped = {
      line({"Short", "", "30", "110", "P", "PPL", "", "", ""}, 11),
      line({"NaN", "", "nan", "110", "P", "PPL", "", "", ""}),
      line({"Inf", "", "30", "inf", "P", "PPL", "", "", ""}),
      line({"Blank", "", " 30", "110", "P", "PPL", "", "", ""}),
      line({"Empty", "", "", "110", "P", "PPL", "", "", ""}),
      line({"North of the pole", "", "95.5", "110", "P", "PPL", "", "", ""}),
      line({"Past the date line", "", "30", "-190", "P", "PPL", "", "", ""}),
      line({"lower", "", "30", "110", "p", "PPL", "", "", ""}),
      line({"lower code", "", "30", "110", "A", "adm1", "11", "", ""}),
      line({"Country", "", "35", "105", "A", "PCLI", "00", "", ""}),
      line({"Historic", "", "35", "105", "A", "ADM1H", "12", "", ""}),
  };
  std::string text = pad;
  for (const auto& l : dropped) text += l + "\n";
  EXPECT_FALSE(parse_geodata(text).has_value()) << "no division and no place";

  // Exactly 12 fields feed the maps only.
  auto only_names = parse_geodata(pad + line({"Hubei", "湖北省", "31", "112", "A", "ADM1", "12", "", ""}, 12) + "\n");
  EXPECT_FALSE(only_names.has_value());
}

TEST(ParseGeodata, LineEndingsAndByteOrderMark) {
  Geocoder crlf = parse_ok(testing::sample_table("\r\n"));
  EXPECT_EQ(crlf.provinces.at("03"), "江西");
  // CR LF removed: the last column's text carries no CR, so the district names are clean.
  auto loc = reverse_geocode(crlf, 28.6567, 115.8770);
  EXPECT_EQ(loc.district, "西湖区");

  // A BOM belongs to column 0 of the first row, which is not used.
  Geocoder bom = parse_ok("\xEF\xBB\xBF" + testing::sample_table());
  EXPECT_EQ(bom.provinces.at("03"), "江西");
  EXPECT_EQ(bom.divisions->nodes.size(), 9u);
}

// ---- Look-ups ---------------------------------------------------------------------------------

TEST(ReverseGeocode, AnswersFromNearestDivisionAndPlace) {
  Geocoder g = parse_ok(testing::sample_table());
  struct Case {
    double lat, lon;
    const char *province, *city, *district;
    std::optional<std::string> place;
  } cases[] = {
      {28.6560, 115.8760, "江西", "南昌市", "西湖区", "南昌市"},
      {28.7000, 115.9100, "江西", "南昌市", "东湖区", "南昌市"},
      {39.9300, 116.4100, "北京市", "北京市", "东城区", "北京市"},
      {22.5300, 114.0600, "广东", "深圳市", "福田区", "深圳市"},        // not 深セン市
      {23.0200, 113.7500, "广东", "未知城市", "东莞市", std::nullopt},  // place equals the district
      {27.0100, 115.0100, "江西", "未知城市", "未知区县", "南昌市"},    // nearest division is the province
      {0.0, 0.0, "北京市", "北京市", "东城区", "北京市"},               // no distance limit
      {-33.9, 151.2, "广东", "深圳市", "福田区", "深圳市"},
  };
  for (const auto& c : cases) {
    GeoLocation loc = reverse_geocode(g, c.lat, c.lon);
    EXPECT_EQ(loc.latitude, c.lat);
    EXPECT_EQ(loc.longitude, c.lon);
    EXPECT_EQ(loc.province, c.province) << c.lat << "," << c.lon;
    EXPECT_EQ(loc.city, c.city) << c.lat << "," << c.lon;
    EXPECT_EQ(loc.district, c.district) << c.lat << "," << c.lon;
    EXPECT_EQ(loc.place, c.place) << c.lat << "," << c.lon;
  }
}

TEST(ReverseGeocode, PartialTablesAndNonFiniteInput) {
  const std::string pad = padding(100);
  Geocoder places_only =
      parse_ok(pad + line({"Nanchang", "南昌市", "28.68", "115.85", "P", "PPLA", "03", "", ""}) + "\n");
  auto a = reverse_geocode(places_only, 28.7, 115.9);
  EXPECT_EQ(std::tie(a.province, a.city, a.district), std::tie(kUnknownProvince, kUnknownCity, kUnknownDistrict));
  EXPECT_EQ(a.place, "南昌市");

  Geocoder divisions_only =
      parse_ok(pad + line({"Xihu Qu", "", "28.65", "115.87", "A", "ADM3", "03", "3601", "360103"}) + "\n");
  auto b = reverse_geocode(divisions_only, 28.7, 115.9);
  EXPECT_EQ(b.district, "Xihu Qu");  // no Chinese name: the name column
  EXPECT_EQ(b.province, kUnknownProvince);
  EXPECT_EQ(b.place, std::nullopt);

  // A NaN or infinite coordinate has no position: the placeholders, whatever the table holds.
  Geocoder g = parse_ok(testing::sample_table());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (auto [lat, lon] : {std::pair{nan, 115.0}, std::pair{28.0, nan}, std::pair{inf, 0.0}, std::pair{0.0, -inf}}) {
    auto loc = reverse_geocode(g, lat, lon);
    EXPECT_EQ(loc.province, kUnknownProvince);
    EXPECT_EQ(loc.city, kUnknownCity);
    EXPECT_EQ(loc.district, kUnknownDistrict);
    EXPECT_EQ(loc.place, std::nullopt);
  }
}

TEST(ReverseGeocode, JsonKeyOrder) {
  GeoLocation loc{28.682, 115.8579, "江西", "南昌市", "西湖区", std::nullopt};
  EXPECT_EQ(
      to_compact(to_json(loc)),
      R"({"latitude":28.682,"longitude":115.8579,"province":"江西","city":"南昌市","district":"西湖区","place":null})");
  loc.place = "南昌市";
  EXPECT_EQ(to_json(loc).dump().find(R"("place":"南昌市")") != std::string::npos, true);
}

// ---- The cell ------------------------------------------------------------------------------------

TEST(GeocoderCell, PublishesOnceThenReady) {
  GeocoderCell cell;
  EXPECT_EQ(cell.state(), GeocoderCell::State::Loading);
  auto before = reverse_geocode(cell, 28.6, 115.8);
  ASSERT_TRUE(!before.ok());
  EXPECT_EQ(before.error, kNotInitialised);

  auto g = std::make_unique<Geocoder>(parse_ok(testing::sample_table()));
  EXPECT_TRUE(cell.publish(std::move(g)));
  EXPECT_TRUE(cell.ready());
  EXPECT_EQ(cell.state(), GeocoderCell::State::Ready);
  const Geocoder* first = cell.get();
  EXPECT_FALSE(cell.publish(std::make_unique<Geocoder>()));  // never replaced
  EXPECT_EQ(cell.get(), first);
  cell.mark_failed();  // too late: stays ready
  EXPECT_EQ(cell.state(), GeocoderCell::State::Ready);

  auto after = reverse_geocode(cell, 28.6567, 115.8770);
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after.value->district, "西湖区");
}

}  // namespace
}  // namespace orvanta::geocode
