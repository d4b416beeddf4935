/*
 * Answers reverse geocoding calls from the front end with two synchronous commands that share one
 * geocoder cell, captured by reference. A coordinate is logged, range-checked and looked up in
 * that order, and the location found goes back as JSON.
 */
#include "commands/geocode.h"

#include <cmath>

#include "util/coordinates.h"
#include "util/log.h"
#include "util/numbers.h"

namespace orvanta {
namespace {

constexpr const char* kTarget = "orvanta::commands::geocode";

}  // namespace

void register_geocode_commands(Registry& registry, const geocode::GeocoderCell& cell) {
  registry.add_sync("query_location", [&cell](const Args& args) -> Outcome {
    const double latitude = args.get<double>("latitude");
    const double longitude = args.get<double>("longitude");
    log::info(kTarget, "逆地理坐标: lat={}, lng={}", shortest_decimal(latitude), shortest_decimal(longitude));
    // Checked after the log line, so refused coordinates are logged too. The Status converts to an
    // Outcome that carries its error text.
    if (Status in_range = check_coordinates(latitude, longitude); !in_range.ok()) return in_range;
    return geocode::reverse_geocode(cell, latitude, longitude).transform([](const geocode::GeoLocation& loc) {
      return geocode::to_json(loc);
    });
  });
  registry.add_sync("is_geocoder_ready", [&cell](const Args&) {
    const bool ready = cell.ready();
    log::debug(kTarget, "地理编码器状态: {}", ready);
    return Outcome::success(ojson(ready));
  });
}

void register_geocode_commands(Registry& registry) { register_geocode_commands(registry, geocode::geocoder_cell()); }

}  // namespace orvanta
