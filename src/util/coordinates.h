#pragma once
// The range check of a position given by the user, with its texts.
#include <cmath>

#include "util/result.h"

namespace orvanta {

// |latitude| <= 90 and |longitude| <= 180; NaN fails too. Errors: "纬度超出范围（-90 到 90）",
// then "经度超出范围（-180 到 180）".
inline Status check_coordinates(double latitude, double longitude) {
  if (!(std::fabs(latitude) <= 90.0)) return Status::failure("纬度超出范围（-90 到 90）");
  if (!(std::fabs(longitude) <= 180.0)) return Status::failure("经度超出范围（-180 到 180）");
  return Status::success();
}

}  // namespace orvanta
