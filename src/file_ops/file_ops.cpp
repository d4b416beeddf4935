#include "file_ops/file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <string_view>

#include "platform/text_case.h"
#include "util/durations.h"
#include "util/file_helpers.h"
#include "util/json.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/stopwatch.h"
#include "util/utf8.h"

namespace orvanta::file_ops {
namespace {

constexpr const char* kTarget = "orvanta::file_ops";

std::string errno_text(int e) { return std::strerror(e); }

constexpr std::size_t kListingReserve = std::size_t{16} << 20;

// The last component's bytes, or the whole path when it has none.
std::string_view raw_last_component(std::string_view path) { return paths::last_component(path).value_or(path); }

// True when the bytes are valid UTF-8, so that their text names them and nothing else.
bool is_text(std::string_view bytes) { return utf8::is_valid(bytes); }

// What the listing and the statistics use of an entry's metadata.
struct Meta {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::uint64_t size = 0;
  struct timespec modified {};
  struct timespec created {};
  bool has_created = false;
};

constexpr unsigned kMetaMask = STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_BTIME;
constexpr int kNoFollow = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;

Meta meta_of(const struct statx& sx) {
  Meta m;
  m.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  m.ino = sx.stx_ino;
  m.size = sx.stx_size;
  m.modified = {static_cast<time_t>(sx.stx_mtime.tv_sec), static_cast<long>(sx.stx_mtime.tv_nsec)};
  if (sx.stx_mask & STATX_BTIME) {
    m.created = {static_cast<time_t>(sx.stx_btime.tv_sec), static_cast<long>(sx.stx_btime.tv_nsec)};
    m.has_created = true;
  }
  return m;
}

EntryKind kind_of(unsigned mode) {
  if (S_ISLNK(mode)) return EntryKind::Link;
  if (S_ISDIR(mode)) return EntryKind::Folder;
  if (S_ISREG(mode)) return EntryKind::File;
  return EntryKind::Other;
}

// One entry as the walk meets it; the views live until the visitor returns.
struct Entry {
  EntryKind kind;
  std::string_view path;  // the bytes as built from the root
  std::string_view name;
  bool exact;                  // the path is valid UTF-8
  int err = 0;                 // Error: what failed; File: reading its metadata failed
  const Meta* meta = nullptr;  // File without err
};

// One folder whose entries have been read, and how far the walk has come through them.
struct Child {
  std::uint32_t name_at;
  std::uint32_t name_len;
  EntryKind kind;
  bool exact_name;
  int err;
  Meta meta;
};
struct Frame {
  std::size_t path_len;  // of the walk's path buffer while inside this folder
  bool exact;
  std::string names;  // the children's names back to back
  std::vector<Child> children;
  std::size_t next = 0;
  int read_error = 0;  // a failure while reading the list: reported after the entries read before it
};

// Reads every entry of the folder at `path` into `f` and closes it again, so that going deeper
// never holds more than one folder open. Each entry is looked up once, from the open folder by
// its own bytes; folders and links need no look-up (the listing tells their kind). Answers the
// error of opening the folder, or 0.
int read_folder(const char* path, Frame& f) {
  int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    int e = errno;
    ::close(fd);
    return e;
  }
  for (;;) {
    errno = 0;
    struct dirent* ent = ::readdir(d);
    if (ent == nullptr) {
      f.read_error = errno;
      break;
    }
    const char* raw = ent->d_name;
    if (raw[0] == '.') continue;  // ".", "..", and hidden entries, their subtrees unread
    const std::size_t len = std::strlen(raw);
    Child c{static_cast<std::uint32_t>(f.names.size()),
            static_cast<std::uint32_t>(len),
            EntryKind::Other,
            is_text({raw, len}),
            0,
            {}};
    f.names.append(raw, len);
    switch (ent->d_type) {
      case DT_DIR: c.kind = EntryKind::Folder; break;
      case DT_LNK: c.kind = EntryKind::Link; break;
      case DT_REG:
      case DT_UNKNOWN: {
        struct statx sx {};
        if (::statx(::dirfd(d), raw, kNoFollow, kMetaMask, &sx) != 0) {
          c.err = errno;
          // A listed file that went away (or cannot be queried) is a file without metadata.
          c.kind = ent->d_type == DT_REG ? EntryKind::File : EntryKind::Error;
        } else {
          c.kind = kind_of(sx.stx_mode);
          if (c.kind == EntryKind::File) c.meta = meta_of(sx);
        }
        break;
      }
      default:
        c.kind = EntryKind::Other;  // FIFOs, sockets, devices
        break;
    }
    f.children.push_back(c);
  }
  ::closedir(d);
  return 0;
}

// The walk: the root, then depth first with a folder before its contents, each folder's entries
// in the order the file system lists them. `visit` answers false to stop; walk_raw then answers
// false. The folders on the way down are kept as their read entry lists, not as open folders.
template <class Visit>
bool walk_raw(const std::string& root, Visit&& visit) {
  const std::string_view root_name = raw_last_component(root);
  if (!root_name.empty() && root_name.front() == '.') return true;
  const bool root_exact = is_text(root);
  struct statx sx {};
  if (::statx(AT_FDCWD, root.c_str(), kNoFollow, kMetaMask, &sx) != 0) {
    return visit(Entry{EntryKind::Error, root, root_name, root_exact, errno});
  }
  EntryKind kind = kind_of(sx.stx_mode);
  if (kind == EntryKind::Link) {
    // A root that is a link to a folder is walked through.
    struct stat target {};
    if (::stat(root.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) kind = EntryKind::Folder;
  }
  if (kind != EntryKind::Folder) {
    const Meta m = meta_of(sx);
    return visit(Entry{kind, root, root_name, root_exact, 0, kind == EntryKind::File ? &m : nullptr});
  }
  if (!visit(Entry{EntryKind::Folder, root, root_name, root_exact})) return false;

  std::string path = root;  // the path of the folder being read, then of its entry
  std::vector<Frame> stack;
  auto enter = [&](bool exact) {
    Frame f{path.size(), exact, {}, {}};
    if (int e = read_folder(path.c_str(), f); e != 0) {
      return visit(Entry{EntryKind::Error, path, raw_last_component(path), exact, e});
    }
    stack.push_back(std::move(f));
    return true;
  };
  if (!enter(root_exact)) return false;
  while (!stack.empty()) {
    Frame& f = stack.back();
    path.resize(f.path_len);
    if (f.next == f.children.size()) {
      const int e = f.read_error;
      const bool exact = f.exact;
      stack.pop_back();
      if (e != 0 && !visit(Entry{EntryKind::Error, path, raw_last_component(path), exact, e})) return false;
      continue;
    }
    const Child& c = f.children[f.next++];
    if (path.back() != '/') path += '/';
    path.append(f.names, c.name_at, c.name_len);
    const bool exact = f.exact && c.exact_name;
    const std::string_view name = std::string_view(path).substr(path.size() - c.name_len);
    const bool descend = c.kind == EntryKind::Folder;
    const bool has_meta = c.kind == EntryKind::File && c.err == 0;
    if (!visit(Entry{c.kind, path, name, exact, c.err, has_meta ? &c.meta : nullptr})) return false;
    if (descend && !enter(exact)) return false;  // `f` and `c` may be gone from here on
  }
  return true;
}

std::string walk_error_text(const Entry& e) { return fmt::format("{}: {}", to_valid_utf8(e.path), errno_text(e.err)); }

// The extension as the listing shows it. Lower-case ASCII is already its own lower case.
std::string format_of(std::string_view name) {
  auto ext = file_extension(name);
  if (!ext) return "unknown";
  for (unsigned char c : *ext) {
    if (c >= 0x80 || (c >= 'A' && c <= 'Z')) return platform::to_lower_full(*ext);
  }
  return std::move(*ext);
}

// A time as format_file_time() writes it, for the years 1970 to 9999 without the C library's
// time conversion.
struct TimeText {
  char buf[40];
  std::size_t len = 0;
  std::string_view view() const { return {buf, len}; }
};

TimeText file_time(const struct timespec& t) {
  TimeText out;
  constexpr std::int64_t kYear10000 = 253402300800;
  if (t.tv_sec < 0 || t.tv_sec >= kYear10000) {
    const std::string text = format_file_time(t);
    out.len = std::min(text.size(), sizeof out.buf);
    std::memcpy(out.buf, text.data(), out.len);
    return out;
  }
  const std::int64_t secs = t.tv_sec;
  const std::int64_t days = secs / 86400;
  const std::int64_t rem = secs % 86400;
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  const std::int64_t z = days + 719468;
  const std::int64_t era = z / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
  const int hour = static_cast<int>(rem / 3600);
  const int minute = static_cast<int>(rem / 60 % 60);
  const int second = static_cast<int>(rem % 60);
  auto two = [&](std::size_t at, int v) {
    out.buf[at] = static_cast<char>('0' + v / 10);
    out.buf[at + 1] = static_cast<char>('0' + v % 10);
  };
  two(0, year / 100);
  two(2, year % 100);
  out.buf[4] = '-';
  two(5, month);
  out.buf[7] = '-';
  two(8, day);
  out.buf[10] = ' ';
  two(11, hour);
  out.buf[13] = ':';
  two(14, minute);
  out.buf[16] = ':';
  two(17, second);
  out.len = 19;
  return out;
}

// A JSON string as the answer writer escapes it: the quote, the backslash and the control
// characters; everything else as it stands.
void append_json_string(std::string& out, std::string_view s) {
  out += '"';
  std::size_t plain = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s, plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(esc, sizeof esc);
      }
    }
  }
  out.append(s, plain, s.size() - plain);
  out += '"';
}

void append_number(std::string& out, std::uint64_t n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

// One FileInfo object, keys in the record's order.
void append_file_json(std::string& out, std::string_view name, std::string_view path, bool is_dir, std::uint64_t size,
                      std::string_view format, std::string_view modified, std::string_view created) {
  out += "{\"name\":";
  append_json_string(out, name);
  out += ",\"path\":";
  append_json_string(out, path);
  out += is_dir ? ",\"is_dir\":true,\"size\":" : ",\"is_dir\":false,\"size\":";
  append_number(out, size);
  out += ",\"format\":";
  append_json_string(out, format);
  out += ",\"modified\":";
  append_json_string(out, modified);
  out += ",\"created\":";
  append_json_string(out, created);
  out += '}';
}

bool earlier(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// The listing's walk: hands each regular file that can be listed to `on_file(name, path, meta)`
// in walk order; everything else that went wrong is logged at debug level and counted.
template <class OnFile>
std::size_t scan_each(const std::string& root, OnFile&& on_file) {
  log::info(kTarget, "读取目录: {}", root);
  const Stopwatch watch;
  std::uint64_t errors = 0;
  std::size_t files = 0;
  walk_raw(root, [&](const Entry& e) {
    if (e.kind == EntryKind::Error) {
      log::debug(kTarget, "扫描条目失败: {}", walk_error_text(e));
      ++errors;
      return true;
    }
    if (e.kind != EntryKind::File) return true;
    if (e.meta == nullptr) {
      log::debug(kTarget, "获取元数据失败 {}: {}", to_valid_utf8(e.path), errno_text(e.err));
      ++errors;
      return true;
    }
    if (!e.exact) {
      // Its text would name another file, or none: it cannot be handed on.
      log::debug(kTarget, "扫描条目失败: {}: 名称不是有效的 UTF-8 文本", to_valid_utf8(e.path));
      ++errors;
      return true;
    }
    on_file(e.name, e.path, *e.meta);
    ++files;
    return true;
  });
  auto elapsed = format_duration(watch.elapsed());
  if (errors != 0) {
    log::warn(kTarget, "读取 {} 完成: {} 文件, {} 个错误, 耗时 {}", root, files, errors, elapsed);
  } else {
    log::info(kTarget, "读取 {} 完成: {} 文件, 耗时 {}", root, files, elapsed);
  }
  return files;
}

}  // namespace

bool walk(const std::string& root, const Visitor& visit) {
  return walk_raw(root, [&](const Entry& e) {
    WalkEntry w{e.kind, to_valid_utf8(e.path), to_valid_utf8(e.name), {}, e.exact};
    if (e.kind == EntryKind::Error) w.error = walk_error_text(e);
    FileStat st;
    if (e.meta != nullptr) {
      st = FileStat{e.meta->dev, e.meta->ino, e.meta->size, e.meta->modified};
      w.stat = &st;
    }
    return visit(w);
  });
}

std::string file_format(const std::string& name) { return format_of(name); }

ojson to_json(const FileInfo& f) {
  ojson j = ojson::object();
  j["name"] = f.name;
  j["path"] = f.path;
  j["is_dir"] = f.is_dir;
  j["size"] = f.size;
  j["format"] = f.format;
  j["modified"] = f.modified;
  j["created"] = f.created;
  return j;
}

std::string to_json_text(const std::vector<FileInfo>& files) {
  std::string out = "[";
  for (const auto& f : files) {
    if (out.size() > 1) out += ',';
    append_file_json(out, f.name, f.path, f.is_dir, f.size, f.format, f.modified, f.created);
  }
  out += ']';
  return out;
}

ojson to_json(const DirectoryStats& s) {
  ojson j = ojson::object();
  j["total_files"] = s.total_files;
  j["total_dirs"] = s.total_dirs;
  j["total_size"] = s.total_size;
  ojson types = ojson::object();
  for (const auto& [k, v] : s.file_types) types[k] = v;
  j["file_types"] = types;
  j["oldest_file"] = opt_string(s.oldest_file);
  j["newest_file"] = opt_string(s.newest_file);
  return j;
}

std::vector<FileInfo> scan_files(const std::string& root) {
  std::vector<FileInfo> files;
  scan_each(root, [&](std::string_view name, std::string_view path, const Meta& m) {
    files.push_back(FileInfo{std::string(name), std::string(path), false, m.size, format_of(name),
                             std::string(file_time(m.modified).view()),
                             m.has_created ? std::string(file_time(m.created).view()) : std::string("unknown")});
  });
  return files;
}

ListingText scan_files_json(const std::string& root) {
  ListingText out;
  // Room for some 90,000 files at once. Pages never written cost no memory, and a block this
  // large the window's allocator maps on its own and gives back when freed; grown by doubling
  // from nothing, the text went through blocks of 1 to 8 MiB that the worker thread's arena
  // kept after the answer had gone.
  out.json.reserve(kListingReserve);
  out.json = "[";
  out.count = scan_each(root, [&](std::string_view name, std::string_view path, const Meta& m) {
    if (out.json.size() > 1) out.json += ',';
    append_file_json(out.json, name, path, false, m.size, format_of(name), file_time(m.modified).view(),
                     m.has_created ? file_time(m.created).view() : std::string_view("unknown"));
  });
  out.json += ']';
  return out;
}

Result<DirectoryStats> directory_stats(const std::vector<std::string>& roots) {
  log::info(kTarget, "统计目录: {} 个路径", roots.size());
  const Stopwatch watch;
  DirectoryStats s;
  std::optional<struct timespec> oldest_time, newest_time;
  std::string oldest_name, newest_name;  // their bytes; as text at the end
  std::string failure;
  for (const auto& root : roots) {
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0) continue;  // a missing root is skipped silently
    walk_raw(root, [&](const Entry& e) {
      switch (e.kind) {
        case EntryKind::Error: failure = fmt::format("扫描目录失败: {}", walk_error_text(e)); return false;
        case EntryKind::Folder: ++s.total_dirs; return true;
        case EntryKind::Link:
        case EntryKind::Other: return true;
        case EntryKind::File: break;
      }
      ++s.total_files;
      if (e.meta == nullptr) {
        failure = fmt::format("获取元数据失败: {}", errno_text(e.err));
        return false;
      }
      const Meta& m = *e.meta;
      s.total_size += m.size;
      ++s.file_types[format_of(e.name)];
      if (!oldest_time || earlier(m.modified, *oldest_time)) {
        oldest_time = m.modified;
        oldest_name.assign(e.name);
      }
      if (!newest_time || earlier(*newest_time, m.modified)) {
        newest_time = m.modified;
        newest_name.assign(e.name);
      }
      return true;
    });
    if (!failure.empty()) return {std::nullopt, failure};
  }
  if (oldest_time) s.oldest_file = to_valid_utf8(oldest_name);
  if (newest_time) s.newest_file = to_valid_utf8(newest_name);
  log::info(kTarget, "统计完成: {} 文件, {} 目录, {} 字节, 耗时 {}", s.total_files, s.total_dirs, s.total_size,
            format_duration(watch.elapsed()));
  return {s, {}};
}

}  // namespace orvanta::file_ops
