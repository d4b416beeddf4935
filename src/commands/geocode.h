#pragma once
// The geocoder's commands: query_location {latitude, longitude} -> GeoLocation, and
// is_geocoder_ready -> bool. Both are synchronous.
#include "commands/registry.h"
#include "geocode/geocode.h"

namespace orvanta {

// Registers both commands over the process-wide geocoder.
void register_geocode_commands(Registry& registry);
// The same over a given cell (tests); the cell must outlive the registry.
void register_geocode_commands(Registry& registry, const geocode::GeocoderCell& cell);

}  // namespace orvanta
