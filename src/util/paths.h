#pragma once
// Path texts taken apart and put together as bytes, without touching the file system.
#include <optional>
#include <string>
#include <string_view>

namespace orvanta::paths {

// `dir` + "/" + `name`, without doubling a slash that ends `dir`.
std::string join(std::string_view dir, std::string_view name);

// The name a path ends in: its last '/'-separated component, where empty and "." components
// do not count ("/a/b.jpg/" -> "b.jpg", "/a/b/." -> "b"). None when the path names no entry
// by name: "", "/", or a path ending in "..".
std::optional<std::string_view> last_component(std::string_view path);

// The text after the last dot of the last component, unless that dot begins the name:
// "photo.JPG" -> "JPG", "archive.tar.gz" -> "gz", ".jpg" and "README" -> none, "a." -> "".
std::optional<std::string_view> extension(std::string_view name);
// The extension in ASCII lower case, "" when there is none: "photo.JPG" -> "jpg".
std::string lower_extension(std::string_view name);

}  // namespace orvanta::paths
