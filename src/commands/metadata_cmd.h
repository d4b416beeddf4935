#pragma once
// The photo batch commands: fix_date_taken_async, strip_exif_async, write_gps_async.
#include <string>

#include "commands/registry.h"

namespace orvanta {

void register_metadata_commands(Registry& registry);

}  // namespace orvanta
