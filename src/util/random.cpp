/*
 * Fills a span from getrandom, advancing by whatever each call delivers until it is full; an empty
 * span succeeds without a call.
 */
#include "util/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace orvanta {

Status fill_random(std::span<unsigned char> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::failure(std::strerror(errno));
    }
    filled += static_cast<std::size_t>(n);
  }
  return Status::success();
}

}  // namespace orvanta
