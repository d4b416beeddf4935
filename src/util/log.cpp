// Minimal logger; replaced by the full filter and formatter.
#include "util/log.h"

#include <unistd.h>

#include <atomic>
#include <mutex>

namespace orvanta::log {
namespace {
std::atomic<bool> g_installed{false};
std::mutex g_mutex;
}  // namespace

void init_from_env() { g_installed = true; }
void init(const char*, const char*) { g_installed = true; }
bool installed() { return g_installed; }
bool enabled(Level level, std::string_view) { return g_installed && level <= Level::Info; }
void write(Level, std::string_view target, std::string_view message) {
  std::string line = std::string("[") + std::string(target) + "] " + std::string(message) + "\n";
  std::lock_guard lock(g_mutex);
  ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
  (void)n;
}
void flush() { std::lock_guard lock(g_mutex); }
}  // namespace orvanta::log
