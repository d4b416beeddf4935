/*
 * Reads small JSON records strictly and walks the logs folder. read_strict_record feeds the text
 * to StrictRecordSax, which fills one slot per field and stops at the first event that does not
 * fit; complete() then decides whether every field arrived. for_each_listed hands each folder
 * entry to a visitor as a ListedFile, whose stat and unlink work relative to the descriptor of the
 * open folder, so a ListedFile must not be kept after its visit.
 */
#include "audit_log/log_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "util/utf8.h"

namespace orvanta::audit_log::detail {

namespace {

using sax_json = nlohmann::json;

// Returning false from a callback ends the parse. depth_ counts the open containers: 0 outside the
// record, 1 directly in it, 2 or more inside a skipped value. For {"x":{"y":1}} it goes 1, 2, 1,
// 0.
class StrictRecordSax {
 public:
  explicit StrictRecordSax(std::span<const FieldSpec> fields)
      : fields_(fields), values_(fields.size()), seen_(fields.size(), false) {}

  bool null() { return scalar(Kind::Other, nullptr, 0); }
  bool boolean(bool) { return scalar(Kind::Other, nullptr, 0); }
  bool number_integer(sax_json::number_integer_t) { return scalar(Kind::Other, nullptr, 0); }
  bool number_unsigned(sax_json::number_unsigned_t v) { return scalar(Kind::Unsigned, nullptr, v); }
  // The parser also reports integers too large for 64 bits as floats, so such a number fails an
  // integer field instead of being rounded.
  bool number_float(sax_json::number_float_t, const sax_json::string_t&) { return scalar(Kind::Other, nullptr, 0); }
  bool string(sax_json::string_t& s) { return scalar(Kind::String, &s, 0); }
  bool binary(sax_json::binary_t&) { return false; }

  bool start_object(std::size_t) { return open(Mode::Object); }
  bool start_array(std::size_t) { return open(Mode::Array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(sax_json::string_t& k) {
    // Keys nested in a skipped value must not match a field or count as repeated.
    if (depth_ != 1) return true;
    // Stays -1 for an unknown key, which makes accept and open let its value pass.
    current_ = -1;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (k == fields_[i].name) {
        if (seen_[i]) return false;  // repeated key
        seen_[i] = true;
        current_ = static_cast<int>(i);
        break;
      }
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  bool complete() const {
    if (!done_) return false;
    // In an array each value has taken one index, so a short array ends with next_index_ below the
    // number of fields.
    if (mode_ == Mode::Array) return next_index_ == fields_.size();
    for (bool s : seen_) {
      if (!s) return false;
    }
    return true;
  }

  std::vector<FieldValue> take() { return std::move(values_); }

 private:
  enum class Mode { None, Object, Array };
  enum class Kind { String, Unsigned, Other };

  // The field that the next value at depth 1 fills, or -1 for a skipped value.
  int target() {
    if (mode_ == Mode::Object) return current_;
    // Advances on each call, so it must be called once per element; scalar does so only at depth
    // 1.
    return static_cast<int>(next_index_++);
  }

  bool accept(int index, Kind kind, sax_json::string_t* s, std::uint64_t n) {
    if (index < 0) return true;                                           // an unknown key's value, skipped
    if (static_cast<std::size_t>(index) >= fields_.size()) return false;  // too many elements
    const FieldSpec& f = fields_[static_cast<std::size_t>(index)];
    FieldValue& out = values_[static_cast<std::size_t>(index)];
    switch (f.kind) {
      case FieldKind::String:
        if (kind != Kind::String) return false;
        out.text = std::move(*s);
        return true;
      case FieldKind::U64:
        if (kind != Kind::Unsigned) return false;
        out.number = n;
        return true;
      case FieldKind::U32:
        // 4294967295 is the largest value that passes; 4294967296 is refused, so callers can
        // narrow the number to 32 bits without loss.
        if (kind != Kind::Unsigned || n > 0xFFFFFFFFull) return false;
        out.number = n;
        return true;
    }
    return false;
  }

  bool scalar(Kind kind, sax_json::string_t* s, std::uint64_t n) {
    if (depth_ == 0) return false;  // a bare value is no record
    if (depth_ > 1) return true;    // inside a skipped value
    return accept(target(), kind, s, n);
  }

  bool open(Mode mode) {
    if (depth_ == 0) {
      if (done_) return false;
      mode_ = mode;
      depth_ = 1;
      return true;
    }
    if (depth_ == 1) {
      // A container is acceptable only as the value of a key that is not a field.
      if (mode_ != Mode::Object || current_ >= 0) return false;
    }
    ++depth_;
    return true;
  }

  bool close() {
    if (depth_ == 0) return false;
    if (--depth_ == 0) done_ = true;
    return true;
  }

  std::span<const FieldSpec> fields_;
  std::vector<FieldValue> values_;
  std::vector<bool> seen_;
  Mode mode_ = Mode::None;
  int depth_ = 0;
  int current_ = -1;
  std::size_t next_index_ = 0;
  bool done_ = false;
};

}  // namespace

std::optional<std::vector<FieldValue>> read_strict_record(std::string_view text, std::span<const FieldSpec> fields) {
  // The JSON reader would skip a byte order mark silently; a record file must not have one.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  StrictRecordSax sax(fields);
  bool ok = sax_json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json,
                                /*strict=*/true, /*ignore_comments=*/false);
  if (!ok || !sax.complete()) return std::nullopt;
  return sax.take();
}

Status ListedFile::stat(struct ::stat& st) const {
  // Looking the name up under dir_fd keeps the query in the folder being listed, even if its path
  // is renamed meanwhile.
  if (::fstatat(dir_fd, c_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return Status::failure("读取目录项失败: " + std::string(std::strerror(errno)));
  }
  return Status::success();
}

Status ListedFile::unlink() const {
  if (::unlinkat(dir_fd, c_name, 0) != 0) return Status::failure(std::strerror(errno));
  return Status::success();
}

Status for_each_listed(const fs::path& dir, const std::function<Status(const ListedFile&)>& visit) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return Status::failure("读取日志目录失败: " + std::string(std::strerror(errno)));
  const int fd = ::dirfd(d);
  Status result;
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // cleared on every round because the visitor's own system calls may have set it.
    errno = 0;
    const struct dirent* e = ::readdir(d);
    if (e == nullptr) {
      if (errno != 0) result = Status::failure("读取目录项失败: " + std::string(std::strerror(errno)));
      break;
    }
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    // The name points into the directory stream's buffer, which the next readdir may overwrite.
    result = visit(ListedFile{dir, fd, e->d_name, name});
    if (!result.ok()) break;
  }
  ::closedir(d);
  return result;
}

bool is_json_name(std::string_view name) {
  // The last dot decides: "a.json" passes, "a.json.tmp" does not, and ".json" fails because its
  // dot comes first.
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == "json";
}

std::optional<std::string_view> dated_name(std::string_view name) {
  // The length test comes first so that name[10] exists. "2025-03-14-x.json" has its dash there
  // and yields "2025-03-14", a view into the caller's name that lives no longer than that name.
  if (name.size() <= 10 || name[10] != '-' || !name.ends_with(".json")) return std::nullopt;
  for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u}) {
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
  }
  if (!utf8::is_valid(name)) return std::nullopt;
  return name.substr(0, 10);
}

}  // namespace orvanta::audit_log::detail
