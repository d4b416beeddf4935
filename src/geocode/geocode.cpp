/*
 * Turns a tab-separated place table into a geocoder and answers which province, city, district and
 * place lie nearest to a coordinate. parse_geodata fills two name maps and two k-d trees of
 * unit-sphere points. A look-up converts its coordinate to the same kind of point, takes the
 * nearest division, uses that record's admin codes as keys into the maps, and then searches the
 * places separately. GeocoderCell hands a finished geocoder to reader threads through an atomic
 * pointer, so a geocoder must be complete before it is published.
 */
#include "geocode/geocode.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

#include "util/json.h"
#include "util/log.h"
#include "util/utf8.h"

namespace orvanta::geocode {
namespace {

constexpr double kDegToRad = 0.017453292519943295;

bool is_han(char32_t c) { return c >= 0x4E00 && c <= 0x9FFF; }
// Covers hiragana and katakana, the katakana extensions, half-width katakana and the Hangul
// syllables.
bool is_kana_or_hangul(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) || (c >= 0xFF66 && c <= 0xFF9F) ||
         (c >= 0xAC00 && c <= 0xD7AF);
}

// Compares bytes, which is enough in valid UTF-8: a whole encoded character cannot match from the
// middle of another one.
bool ends_with_division_suffix(std::string_view piece) {
  static constexpr std::string_view kSuffixes[] = {"区", "县", "市", "盟", "旗"};
  for (auto s : kSuffixes)
    if (piece.size() >= s.size() && piece.substr(piece.size() - s.size()) == s) return true;
  return false;
}

// Builds the tree by permuting an array of record indices. Points stay in place for the sorts to
// read, while each record is moved out once, when its node is created.
struct Builder {
  std::vector<GeoRecord>& records;
  const std::vector<Point>& points;
  KdTree& tree;

  // Returns the index of the subtree's root in tree.nodes. With n = 5, m is 2, leaving two entries
  // on each side; with n = 2, m is 1, so there is a left child and no right one. Halving keeps the
  // recursion depth logarithmic.
  std::int32_t build(std::uint32_t* first, std::size_t n, unsigned depth) {
    const unsigned axis = depth % 3;
    // Entries equal on this axis keep their order and may land on both sides of the median, so a
    // search cannot assume that ties lie on one side. A NaN coordinate would break the ordering
    // the sort relies on.
    std::stable_sort(first, first + n,
                     [&](std::uint32_t a, std::uint32_t b) { return points[a][axis] < points[b][axis]; });
    const std::size_t m = n / 2;
    const auto index = static_cast<std::int32_t>(tree.nodes.size());
    // The node and its record are appended together, before either child. This keeps the two
    // arrays parallel and puts the root of the whole tree at index 0.
    tree.nodes.push_back(KdNode{points[first[m]], -1, -1});
    tree.records.push_back(std::move(records[first[m]]));
    if (m > 0) {
      const std::int32_t left = build(first, m, depth + 1);
      tree.nodes[static_cast<std::size_t>(index)].left = left;
    }
    if (m + 1 < n) {
      const std::int32_t right = build(first + m + 1, n - m - 1, depth + 1);
      tree.nodes[static_cast<std::size_t>(index)].right = right;
    }
    return index;
  }
};

double squared_distance(const Point& a, const Point& t) {
  const double dx = a[0] - t[0];
  const double dy = a[1] - t[1];
  const double dz = a[2] - t[2];
  // The tree search uses this for both record distances and box bounds, so a change in the order
  // or rounding of these steps has to apply to both.
  return std::fma(dz, dz, std::fma(dy, dy, dx * dx));
}

struct Found {
  std::int32_t index;
  double distance;
};

// The search state shared down the walk: the target, the smallest distance found anywhere so
// far, and the target's offset per axis from the box of the subtree being searched.
struct Search {
  const KdTree& tree;
  const Point& t;
  double best = std::numeric_limits<double>::infinity();
  // All zero at the start: no splitting plane yet separates the target from the subtree being
  // searched.
  Point offset{0, 0, 0};
};

// Each subtree answers its nearest record, ties going to the near child, then the node, then the
// far child. A far child is searched only when its box is nearer than what it must beat: its
// box's squared distance is, in the same floating-point steps as squared_distance, at most the
// distance of any of its records, so a subtree passed over could not have changed the answer.
// Against the subtree's own best a tie is enough to pass over (the far side loses ties); against
// the best found elsewhere only a greater distance is (a tie there may still win nearer the root).
Found nearest_in(Search& s, std::int32_t index, unsigned depth) {
  const KdNode& node = s.tree.nodes[static_cast<std::size_t>(index)];
  const unsigned axis = depth % 3;
  const double tc = s.t[axis];
  const double c = node.point[axis];
  // A target exactly on the splitting plane takes the right child as its near side.
  const std::int32_t near_child = tc < c ? node.left : node.right;
  const std::int32_t far_child = tc < c ? node.right : node.left;

  Found best{index, squared_distance(node.point, s.t)};
  // Recorded before going down, so the node's own distance can already rule out far boxes inside
  // the near child.
  s.best = std::min(s.best, best.distance);
  if (near_child >= 0) {
    const double own = best.distance;
    best = nearest_in(s, near_child, depth + 1);
    // Strictly less: on equal distances the near child's record stays the answer.
    if (own < best.distance) best = Found{index, own};
  }
  if (far_child >= 0) {
    const double kept = s.offset[axis];
    // Replaces the offset on this axis instead of adding to it, because the new plane is at least
    // as far from the target as an earlier one on the same side. With the target at 0.2, the plane
    // at 0.5 and no other offsets, the box is about 0.09 away in squared distance, so a best of
    // 0.05 skips it.
    s.offset[axis] = c - tc;
    const double box = squared_distance(s.offset, Point{0, 0, 0});
    if (box < best.distance && box <= s.best) {
      Found far = nearest_in(s, far_child, depth + 1);
      if (far.distance < best.distance) best = far;
    }
    // The offsets are shared with the callers, whose remaining subtrees are not behind this plane.
    s.offset[axis] = kept;
  }
  return best;
}

// Splits one line at every TAB: the first 13 fields are kept, the total is counted.
struct Fields {
  // Views into the line, valid only as long as the text behind it. Fields the line does not have
  // stay empty.
  std::array<std::string_view, 13> f;
  std::size_t count = 0;
};

// Adjacent tabs give an empty field, and an empty line counts as one field. A line of 19 fields
// gives a count of 19 with the first 13 kept.
Fields split_fields(std::string_view line) {
  Fields out;
  std::size_t start = 0;
  while (true) {
    std::size_t tab = line.find('\t', start);
    std::string_view field = line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
    if (out.count < out.f.size()) out.f[out.count] = field;
    ++out.count;
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  return out;
}

// Calls f with each line without its LF or CRLF ending. Blank lines are passed on, but a final LF
// does not produce an extra empty line.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(line);
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
}

}  // namespace

// On the sphere, longitudes 180 and -180 meet at one point, and a shorter chord means a shorter
// great-circle distance, so the tree needs no special case at the date line. Latitude 0, longitude
// 90 gives roughly (0, 1, 0).
Point unit_vector(double latitude, double longitude) {
  const double phi = latitude * kDegToRad;
  const double lambda = longitude * kDegToRad;
  return {std::cos(phi) * std::cos(lambda), std::cos(phi) * std::sin(lambda), std::sin(phi)};
}

double squared_distance(const GeoRecord& r, const Point& t) { return squared_distance(Point{r.x, r.y, r.z}, t); }

KdTree build_tree(std::vector<GeoRecord> records, unsigned depth) {
  // The builder takes a median unconditionally, so an empty list has to stop here.
  if (records.empty()) throw std::logic_error("build_tree called with empty items");
  std::vector<Point> points;
  points.reserve(records.size());
  for (const auto& r : records) points.push_back({r.x, r.y, r.z});
  KdTree tree;
  tree.nodes.reserve(records.size());
  tree.records.reserve(records.size());
  std::vector<std::uint32_t> order(records.size());
  std::iota(order.begin(), order.end(), 0u);
  Builder{records, points, tree}.build(order.data(), order.size(), depth);
  return tree;
}

// The depth must be the one at which the given node was built, or the search compares the wrong
// axes. The returned reference points into the tree and lives no longer than its records.
const GeoRecord& find_nearest(const KdTree& tree, const Point& target, std::int32_t node, unsigned depth) {
  Search s{tree, target};
  return tree.records[static_cast<std::size_t>(nearest_in(s, node, depth).index)];
}

ojson to_json(const GeoLocation& loc) {
  ojson j = ojson::object();
  j["latitude"] = loc.latitude;
  j["longitude"] = loc.longitude;
  j["province"] = loc.province;
  j["city"] = loc.city;
  j["district"] = loc.district;
  j["place"] = opt_string(loc.place);
  return j;
}

// For "Haidian,海淀,海淀区" the first piece has no ideograph, the second is remembered as the shortest,
// and the third ends in 区 and is returned. For "上海,沪" no piece has such an ending, so the 3-byte 沪
// beats the 6-byte 上海.
std::string pick_chinese_name(std::string_view text) {
  // One pass: the first kept piece with a division ending is the answer; otherwise the
  // shortest kept piece seen, the first one on ties.
  std::optional<std::string_view> shortest;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = text.find(',', start);
    std::string_view piece =
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    // Both flags cover the whole piece, so one kana or Hangul character rules it out however many
    // ideographs it has.
    bool han = false;
    bool foreign = false;
    for (std::size_t i = 0; i < piece.size();) {
      const utf8::Step step = utf8::decode_at(piece, i);
      i += step.length;
      const char32_t c = step.code_point;
      han = han || is_han(c);
      foreign = foreign || is_kana_or_hangul(c);
    }
    if (han && !foreign) {
      if (ends_with_division_suffix(piece)) return std::string(piece);
      if (!shortest || piece.size() < shortest->size()) shortest = piece;
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return shortest ? std::string(*shortest) : std::string();
}

std::optional<double> parse_coordinate(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    // from_chars does not accept a leading plus, so it is removed above. Without this test "+-5"
    // would then be read as -5.
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  double v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Requiring the parse to reach the end refuses trailing text such as "39.9N". The finite check
  // is needed because from_chars accepts "inf" and "nan".
  if (ec != std::errc() || ptr != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Both "a\nb" and "a\nb\n" count as 2, and empty text as 0.
std::size_t count_lines(std::string_view text) {
  auto lf = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  bool tail = !text.empty() && text.back() != '\n';
  return lf + (tail ? 1 : 0);
}

std::optional<Geocoder> parse_geodata(std::string_view text) {
  Geocoder g;
  std::vector<GeoRecord> places;
  std::vector<GeoRecord> divisions;

  for_each_line(text, [&](std::string_view line) {
    const Fields fl = split_fields(line);
    // Twelve fields reach the admin2 code in f[11], enough for the name maps. A tree record also
    // needs f[12], so rows of exactly twelve fields stop after the maps are filled.
    if (fl.count < 12) return;
    const auto& f = fl.f;
    const std::string_view feature_class = f[6];
    const std::string_view code = f[7];
    const bool is_adm1 = feature_class == "A" && code == "ADM1";
    const bool is_adm2 = feature_class == "A" && code == "ADM2";
    const bool is_adm3 = feature_class == "A" && code == "ADM3";
    const bool is_place = feature_class == "P";

    std::string zh = pick_chinese_name(f[3]);
    // Names are stored before the coordinates are examined, so a division row with an unusable
    // position still names its province or city. A later row with the same code replaces the
    // earlier name.
    if (is_adm1 && !f[10].empty()) {
      g.provinces[std::string(f[10])] = zh.empty() ? std::string(f[1]) : zh;
    } else if (is_adm2 && !f[10].empty() && !f[11].empty()) {
      // reverse_geocode builds the same key, admin1 and admin2 joined by "_"; change both
      // together. The name is copied because zh is moved into the record further down.
      g.cities[std::string(f[10]) + "_" + std::string(f[11])] = zh.empty() ? std::string(f[1]) : zh;
    }
    if (fl.count == 12) return;
    if (!(is_adm1 || is_adm2 || is_adm3 || is_place)) return;

    auto lat = parse_coordinate(f[4]);
    auto lon = parse_coordinate(f[5]);
    if (!lat || !lon) return;
    // A position off the globe is a corrupt row: kept, it would wrap to some other place and
    // win look-ups there.
    if (!(std::fabs(*lat) <= 90.0) || !(std::fabs(*lon) <= 180.0)) return;

    const Point p = unit_vector(*lat, *lon);
    GeoRecord r{
        std::string(f[1]), std::move(zh), std::string(f[10]), std::string(f[11]), std::string(f[12]), p[0], p[1], p[2]};
    (is_place ? places : divisions).push_back(std::move(r));
  });

  // Names alone do not make a usable geocoder, even when the maps have entries.
  if (places.empty() && divisions.empty()) return std::nullopt;
  log::info("orvanta::geocode", "加载了 {} 个省份, {} 个城市, {} 个地点, {} 个行政区划", g.provinces.size(),
            g.cities.size(), places.size(), divisions.size());
  // An empty group leaves its tree unset, since build_tree throws on an empty list; look-ups test
  // each tree before using it.
  if (!places.empty()) g.places = build_tree(std::move(places), 0);
  if (!divisions.empty()) g.divisions = build_tree(std::move(divisions), 0);
  return g;
}

GeoLocation reverse_geocode(const Geocoder& g, double latitude, double longitude) {
  // Starts from the placeholders, and each one is replaced only when its own look-up succeeds, so
  // a partial answer is normal.
  GeoLocation loc{latitude, longitude, kUnknownProvince, kUnknownCity, kUnknownDistrict, std::nullopt};
  if (!std::isfinite(latitude) || !std::isfinite(longitude)) return loc;
  const Point target = unit_vector(latitude, longitude);
  if (g.divisions) {
    const GeoRecord& d = find_nearest(*g.divisions, target);
    if (auto it = g.provinces.find(d.admin1); it != g.provinces.end()) loc.province = it->second;
    if (auto it = g.cities.find(d.admin1 + "_" + d.admin2); it != g.cities.end()) loc.city = it->second;
    // When the nearest division has no admin3 code, for example a province's own row, its name is
    // not a district and the placeholder stays.
    if (!d.admin3.empty()) loc.district = d.zh_name.empty() ? d.name : d.zh_name;
  }
  if (g.places) {
    const GeoRecord& p = find_nearest(*g.places, target);
    const std::string& n = p.zh_name.empty() ? p.name : p.zh_name;
    // A place with the same name as the district adds nothing and is left out.
    if (!n.empty() && n != loc.district) loc.place = n;
  }
  return loc;
}

// The cell owns the published geocoder, so no reader may still hold its pointer when the cell is
// destroyed.
GeocoderCell::~GeocoderCell() { delete geocoder_.load(); }

bool GeocoderCell::publish(std::unique_ptr<Geocoder> geocoder) {
  const Geocoder* expected = nullptr;
  const Geocoder* raw = geocoder.get();
  // Of several racing publishers only the one that finds null succeeds; a loser's geocoder is
  // freed by its unique_ptr. The release half of the exchange pairs with the acquire load in
  // get(), so a reader that sees the pointer also sees the finished maps and trees.
  if (!geocoder_.compare_exchange_strong(expected, raw, std::memory_order_acq_rel)) return false;
  (void)geocoder.release();  // the cell owns it now
  // Set after the pointer, so a thread that sees ready() true also gets a non-null get().
  ready_.store(true);
  return true;
}

void GeocoderCell::mark_failed() {
  // A failure reported after a successful publication is ignored.
  if (get() == nullptr) failed_.store(true);
}

GeocoderCell::State GeocoderCell::state() const {
  // Tested first, so a publication that follows a recorded failure still reports Ready.
  if (ready()) return State::Ready;
  return failed_.load() ? State::Failed : State::Loading;
}

GeocoderCell& geocoder_cell() {
  // Initialisation of a function-local static runs once, even when several threads make the first
  // call together.
  static GeocoderCell* cell = new GeocoderCell();
  return *cell;
}

bool geocoder_ready() { return geocoder_cell().ready(); }

Result<GeoLocation> reverse_geocode(const GeocoderCell& cell, double latitude, double longitude) {
  // Decides by the pointer, not the ready flag, so a look-up can already succeed in the short gap
  // before the flag is set.
  const Geocoder* g = cell.get();
  if (g == nullptr) return Result<GeoLocation>::failure(kNotInitialised);
  return Result<GeoLocation>::success(reverse_geocode(*g, latitude, longitude));
}

Result<GeoLocation> reverse_geocode(double latitude, double longitude) {
  return reverse_geocode(geocoder_cell(), latitude, longitude);
}

}  // namespace orvanta::geocode
