#include "platform/text_case.h"

#include <glib.h>

#include "util/file_helpers.h"

namespace orvanta::platform {

std::string to_lower_full(std::string_view utf8) {
  const std::string valid = to_valid_utf8(utf8);
  gchar* lower = g_utf8_strdown(valid.data(), static_cast<gssize>(valid.size()));
  std::string out = lower ? lower : valid;
  g_free(lower);
  return out;
}

}  // namespace orvanta::platform
