#pragma once
// Offline reverse geocoding for China over a GeoNames-format place table (geodata/CN.txt).
//
// The table is parsed once into two 3-D k-d trees over unit-sphere points (administrative
// divisions ADM1/ADM2/ADM3 and populated places) and two name maps (provinces by admin1 code,
// cities by "{admin1}_{admin2}"). The result is an immutable Geocoder published once into a
// set-once cell; after publication any number of threads read it without locks.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace orvanta::geocode {

inline constexpr const char* kUnknownProvince = "未知省份";
inline constexpr const char* kUnknownCity = "未知城市";
inline constexpr const char* kUnknownDistrict = "未知区县";
inline constexpr const char* kNotInitialised = "地理编码器未初始化，请确保 geodata/CN.txt 文件存在";

// A point on the unit sphere.
using Point = std::array<double, 3>;  // x, y, z

// Degrees to the unit vector: x = cos φ cos λ, y = cos φ sin λ, z = sin φ.
Point unit_vector(double latitude, double longitude);

// One division or place.
struct GeoRecord {
  std::string name;     // column 1
  std::string zh_name;  // Chinese name picked from the alternate names; may be empty
  std::string admin1, admin2, admin3;
  double x = 0, y = 0, z = 0;
};

// A node of a k-d tree: the point of its record and its two children. The tree keeps its nodes
// in one array, the root first, and the records in a second array in the same order (the record
// of nodes[i] is records[i]), so that a search walks over compact nodes only. `left` and `right`
// are indices into the arrays, -1 when absent. The axis of a node is its depth modulo 3.
struct KdNode {
  Point point;
  std::int32_t left = -1;
  std::int32_t right = -1;
};

struct KdTree {
  std::vector<KdNode> nodes;       // nodes[0] is the root
  std::vector<GeoRecord> records;  // records[i] belongs to nodes[i]
};

// Builds a balanced tree: at each level a stable sort on the axis, the median (n / 2) as the
// node, the lower part to the left and the upper part to the right. `records` must not be empty.
KdTree build_tree(std::vector<GeoRecord> records, unsigned depth = 0);

// The record nearest to `target` in the subtree of `node` (an index into tree.nodes).
// Ties keep the record found first on the near side; there is no distance limit.
const GeoRecord& find_nearest(const KdTree& tree, const Point& target, std::int32_t node = 0, unsigned depth = 0);

// Squared chord distance between a record and a point.
double squared_distance(const GeoRecord& r, const Point& t);

struct Geocoder {
  std::unordered_map<std::string, std::string> provinces;  // admin1 -> name
  std::unordered_map<std::string, std::string> cities;     // "{admin1}_{admin2}" -> name
  std::optional<KdTree> places;
  std::optional<KdTree> divisions;
};

struct GeoLocation {
  double latitude = 0;
  double longitude = 0;
  std::string province;
  std::string city;
  std::string district;
  std::optional<std::string> place;
};

// {latitude, longitude, province, city, district, place}, in that order.
ojson to_json(const GeoLocation& loc);

// The Chinese name among comma-separated alternate names: the first piece with a CJK ideograph
// that ends in 区, 县, 市, 盟 or 旗, else the shortest such piece (UTF-8 bytes, first on ties),
// else "". Pieces holding kana or hangul are Japanese or Korean spellings and are passed over.
std::string pick_chinese_name(std::string_view alternate_names);

// Parses a decimal coordinate field: optional sign, digits, fraction, exponent; no blanks.
// Non-finite values are refused.
std::optional<double> parse_coordinate(std::string_view text);

// Text lines: every LF ends one, a non-empty tail after the last LF is one more.
std::size_t count_lines(std::string_view text);

// Parses a whole table. None when it yields no division and no place.
std::optional<Geocoder> parse_geodata(std::string_view text);

// The lookup itself over a loaded geocoder. A non-finite coordinate answers the placeholders
// and no place (it has no position to search for).
GeoLocation reverse_geocode(const Geocoder& geocoder, double latitude, double longitude);

// The process-wide cell: empty until published, then read-only for the rest of the run.
class GeocoderCell {
 public:
  enum class State { Loading, Ready, Failed };

  GeocoderCell() = default;
  GeocoderCell(const GeocoderCell&) = delete;
  GeocoderCell& operator=(const GeocoderCell&) = delete;
  ~GeocoderCell();

  // Publishes the geocoder, then sets the ready flag. Only the first publication counts;
  // false (and the geocoder dropped) when one was already published.
  bool publish(std::unique_ptr<Geocoder> geocoder);
  // The loader ended without success. The flag stays false.
  void mark_failed();

  const Geocoder* get() const { return geocoder_.load(std::memory_order_acquire); }
  bool ready() const { return ready_.load(); }
  State state() const;

 private:
  std::atomic<const Geocoder*> geocoder_{nullptr};
  std::atomic<bool> ready_{false};
  std::atomic<bool> failed_{false};
};

// The process-wide geocoder cell (never destroyed, so a loader still running at exit is safe).
GeocoderCell& geocoder_cell();

// `geocoder_ready`: true once the process-wide geocoder is published; never set back.
bool geocoder_ready();

// The lookup for other modules, callable from any thread at any time: a GeoLocation, or the
// not-initialised text while no geocoder is published.
Result<GeoLocation> reverse_geocode(double latitude, double longitude);
Result<GeoLocation> reverse_geocode(const GeocoderCell& cell, double latitude, double longitude);

}  // namespace orvanta::geocode
