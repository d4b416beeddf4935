#pragma once
// Pieces shared by the store, the queries and the purge: strict record reading and the
// listing of the logs folder.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace orvanta::audit_log::detail {

namespace fs = std::filesystem;

enum class FieldKind { String, U64, U32 };
struct FieldSpec {
  const char* name;
  FieldKind kind;
};
struct FieldValue {
  std::string text;          // String
  std::uint64_t number = 0;  // U64, U32
};

// Accepts exactly: JSON whitespace, then either an object holding every field exactly once
// (other keys skipped whatever their values) or an array of exactly the fields in order,
// then JSON whitespace. Integers must be plain non-negative JSON integers in range; a byte
// order mark, trailing text, fractions, exponents and negatives are refused.
std::optional<std::vector<FieldValue>> read_strict_record(std::string_view text, std::span<const FieldSpec> fields);

// One entry of the logs folder as the listing gives it.
struct ListedFile {
  const fs::path& dir;
  int dir_fd;
  const char* c_name;     // NUL-terminated
  std::string_view name;  // the last component, as bytes

  fs::path path() const { return dir / fs::path(std::string(name)); }
  // Size and last-write time of the entry itself, as the listing reports it (a link is not
  // followed); "读取目录项失败: {}" on failure.
  Status stat(struct ::stat& st) const;
  // The system's error text when the file cannot be removed.
  Status unlink() const;
};

// Walks the folder in listing order. Errors: "读取日志目录失败: {}" when it cannot be
// listed, "读取目录项失败: {}" when an entry cannot be read; `visit` may stop the walk by
// returning an error text, which is passed back unchanged.
Status for_each_listed(const fs::path& dir, const std::function<Status(const ListedFile&)>& visit);

// The name's date when it is a dated entry file name (see log_date_prefix).
std::optional<std::string_view> dated_name(std::string_view name);
bool is_json_name(std::string_view name);

}  // namespace orvanta::audit_log::detail
