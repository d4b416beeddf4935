/*
 * Finds a file's content type by looking up its extension in a fixed table, with a generic binary
 * type for the rest.
 */
#include <string>
#include <string_view>
#include <utility>

#include "app/assets.h"
#include "util/paths.h"

namespace orvanta {
std::string_view mime_for_path(std::string_view path) {
  // The views point at string literals, so the returned type stays valid for the whole run.
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"txt", "text/plain; charset=utf-8"},
      {"wasm", "application/wasm"},
  };
  // The comparison below is exact, so table keys must be lower case and carry no dot.
  const std::string ext = paths::lower_extension(path);
  for (const auto& [e, m] : kTypes) {
    if (e == ext) return m;
  }
  return "application/octet-stream";
}

}  // namespace orvanta
