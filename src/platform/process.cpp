#include "platform/process.h"

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace orvanta::platform {

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

bool automation_requested() {
  const char* v = std::getenv("ORVANTA_AUTOMATION");
  return v != nullptr && std::string_view(v) == "1";
}

}  // namespace orvanta::platform
