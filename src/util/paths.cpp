/*
 * Splits and joins path text by scanning for slashes and dots; the returned views point into the
 * caller's text.
 */
#include "util/paths.h"

#include <algorithm>

namespace orvanta::paths {

std::string join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  // An empty `dir` also gets the slash, so "" and "a" give "/a".
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

std::optional<std::string_view> last_component(std::string_view path) {
  std::optional<std::string_view> last;
  std::size_t i = 0;
  while (i < path.size()) {
    // Without a further slash, j is the end of the text, and i = j + 1 then ends the loop.
    const std::size_t j = std::min(path.find('/', i), path.size());
    const std::string_view part = path.substr(i, j - i);
    if (!part.empty() && part != ".") last = part;
    i = j + 1;
  }
  if (!last || *last == "..") return std::nullopt;
  return last;
}

std::optional<std::string_view> extension(std::string_view name) {
  std::size_t start = name.rfind('/');
  start = start == std::string_view::npos ? 0 : start + 1;
  const std::size_t dot = name.rfind('.');
  // Also rejects a dot in a directory: in "a.b/c" the dot is at 1 and the name starts at 4.
  if (dot == std::string_view::npos || dot <= start) return std::nullopt;
  return name.substr(dot + 1);
}

std::string lower_extension(std::string_view name) {
  auto ext = extension(name);
  if (!ext) return {};
  std::string out(*ext);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace orvanta::paths
