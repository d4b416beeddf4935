#pragma once
// The one source of random bytes: the kernel's (getrandom), safe on any thread.
#include <span>

#include "util/result.h"

namespace orvanta {

// Fills `out` entirely, retrying short and interrupted reads. Fails with the system's text.
Status fill_random(std::span<unsigned char> out);

}  // namespace orvanta
