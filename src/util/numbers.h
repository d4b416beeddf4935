#pragma once
#include <string>

namespace orvanta {

// A number in its shortest decimal form without an exponent, as log lines show coordinates:
// 28.682, 90 (a whole number has no decimal point), 0.0000001, NaN.
std::string shortest_decimal(double value);

}  // namespace orvanta
