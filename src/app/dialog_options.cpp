/*
 * Turns the page's loosely typed JSON into DialogOptions without ever reporting an error. The
 * small readers at the top give an empty or false value for a missing key or a wrong type, so
 * read_dialog_options can go straight through the fields and pass each file extension to
 * any_case_pattern.
 */
#include "app/dialog_options.h"

#include <cctype>

namespace orvanta {
namespace {
// The pointer refers into `obj`, so it is valid only while that object lives unchanged.
const json* member(const json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}
std::string string_of(const json& obj, const char* key) {
  const json* v = member(obj, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}
bool bool_of(const json& obj, const char* key) {
  const json* v = member(obj, key);
  return v && v->is_boolean() && v->get<bool>();
}
}  // namespace

std::string any_case_pattern(const std::string& extension) {
  if (extension == "*") return "*";
  std::string out = "*.";
  // unsigned char matters: std::isalpha is undefined for negative values, which a plain char can
  // hold for non-ASCII bytes.
  for (unsigned char c : extension) {
    if (std::isalpha(c)) {
      out += '[';
      out += static_cast<char>(std::tolower(c));
      out += static_cast<char>(std::toupper(c));
      out += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      // A one-character set matches the glob character literally: "a*" gives "*.[aA][*]". Digits
      // and dots need no set: "mp4" gives "*.[mM][pP]4".
      out += '[';
      out += static_cast<char>(c);
      out += ']';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

DialogOptions read_dialog_options(const json& args) {
  const json* nested = member(args, "options");
  const json& opts = nested && nested->is_object() ? *nested : args;
  DialogOptions out;
  out.directory = bool_of(opts, "directory");
  out.multiple = bool_of(opts, "multiple");
  out.title = string_of(opts, "title");
  out.default_path = string_of(opts, "defaultPath");
  if (const json* filters = member(opts, "filters"); filters && filters->is_array()) {
    for (const auto& f : *filters) {
      if (!f.is_object()) continue;
      DialogFilter filter;
      filter.name = string_of(f, "name");
      if (const json* exts = member(f, "extensions"); exts && exts->is_array()) {
        for (const auto& e : *exts) {
          if (!e.is_string() || e.get<std::string>().empty()) continue;
          filter.patterns.push_back(any_case_pattern(e.get<std::string>()));
        }
      }
      // A filter is kept even when none of its extensions was usable; its pattern list is then
      // empty.
      out.filters.push_back(std::move(filter));
    }
  }
  return out;
}

}  // namespace orvanta
