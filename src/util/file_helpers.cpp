// Shared file helpers. Plain functions over the file system: no state, no locks, no logging.
#include "util/file_helpers.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <limits>
#include <system_error>
#include <vector>

#include "util/fd.h"
#include "util/paths.h"
#include "util/random.h"
#include "util/utf8.h"

namespace orvanta {
namespace {

// Longest file name (bytes) the Linux file systems we write to accept.
constexpr size_t kNameMax = 255;
// Longest name in UTF-16 code units the names are cut to first (the Windows rule).
constexpr size_t kUnitsMax = 200;

std::string errno_text(int e) { return std::system_category().message(e); }

std::string already_exists(const fs::path& p) { return fmt::format("目标文件已存在: {}", path_to_string(p)); }

// A directory entry of that name exists (a dangling link included). A folder that cannot be
// searched makes every name count as free.
bool entry_exists(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

size_t utf16_units(char32_t cp) { return cp >= 0x10000 ? 2 : 1; }
size_t utf8_bytes(char32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

// Shortens a name to `limit` (measured by `weight`), keeping ".ext" when it fits: a tail of
// `limit` or more is dropped and the stem may use everything. Whole characters only.
// With `nonempty_stem`, a tail that would leave no character of the stem is dropped too.
std::u32string cut_keeping_extension(const std::u32string& name, size_t limit, size_t (*weight)(char32_t),
                                     bool nonempty_stem) {
  size_t total = 0;
  for (char32_t c : name) total += weight(c);
  if (total <= limit) return name;

  size_t dot = name.size();
  for (size_t i = name.size(); i-- > 1;) {
    if (name[i] == U'.') {
      dot = i;
      break;
    }
  }
  size_t tail = 0;
  for (size_t i = dot; i < name.size(); ++i) tail += weight(name[i]);

  auto take_stem = [&](size_t budget) {
    std::u32string out;
    size_t used = 0;
    for (size_t i = 0; i < dot && used + weight(name[i]) <= budget; ++i) {
      used += weight(name[i]);
      out.push_back(name[i]);
    }
    return out;
  };
  if (tail >= limit) return take_stem(limit);
  std::u32string out = take_stem(limit - tail);
  if (out.empty() && nonempty_stem) return take_stem(limit);
  out.insert(out.end(), name.begin() + static_cast<std::ptrdiff_t>(dot), name.end());
  return out;
}

bool is_reserved_device_name(const std::u32string& name) {
  size_t dot = name.size();
  for (size_t i = name.size(); i-- > 1;) {
    if (name[i] == U'.') {
      dot = i;
      break;
    }
  }
  std::string stem;
  for (size_t i = 0; i < dot; ++i) {
    char32_t c = name[i];
    if (c >= 0x80) return false;
    if (c >= U'a' && c <= U'z') c -= 0x20;
    stem += static_cast<char>(c);
  }
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9';
}

// ---- temporary files and renames ---------------------------------------------------------

std::string random_token() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char raw[8];
  if (!fill_random(raw).ok()) {
    // The name only has to be unlikely to be taken (the file is created exclusively), so a
    // system without a random source still gets one.
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t v = static_cast<uint64_t>(ts.tv_nsec) ^ (static_cast<uint64_t>(::getpid()) << 32);
    for (auto& b : raw) b = static_cast<unsigned char>(v >>= 5);
  }
  std::string out;
  for (unsigned char b : raw) out += kAlphabet[b % (sizeof kAlphabet - 1)];
  return out;
}

fs::path folder_of(const fs::path& p) {
  fs::path dir = p.parent_path();
  return dir.empty() ? fs::path(".") : dir;
}

// Creates a new file beside `target` under a name no one else holds ("<name>.<random>.tmp"),
// opened exclusively for writing. Returns the descriptor, or -1 with errno set.
int create_temp_beside(const fs::path& target, mode_t mode, fs::path& temp) {
  std::string base(utf8::prefix(target.filename().native(), kNameMax - 14));
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = target.parent_path() / (base + "." + random_token() + ".tmp");
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Renames `from` to `to` without ever replacing an existing `to`. Returns 0 or an errno value.
int rename_noreplace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int e = errno;
  if (e != EINVAL && e != ENOSYS) return e;
  // The file system does not know the flag. A new hard link cannot replace anything either.
  if (::link(from.c_str(), to.c_str()) == 0) {
    if (::unlink(from.c_str()) == 0) return 0;
    int ue = errno;
    ::unlink(to.c_str());
    return ue;
  }
  e = errno;
  if (e != EPERM && e != EOPNOTSUPP && e != EMLINK && e != ENOSYS) return e;
  // No hard links there either (FUSE exFAT and FAT, or a folder). A check followed by a plain
  // rename would let two movers both find the name free and the second overwrite the first, so
  // the name is claimed first: an exclusive empty placeholder (an empty folder for a folder),
  // which only this call can have made, and the rename then replaces nothing but it.
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0) return errno;
  const bool folder = S_ISDIR(st.st_mode);
  if (folder) {
    if (::mkdir(to.c_str(), 0700) != 0) return errno;
  } else {
    int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return errno;
    ::close(fd);
  }
  if (::rename(from.c_str(), to.c_str()) == 0) return 0;
  e = errno;
  if (folder) {
    ::rmdir(to.c_str());
  } else {
    ::unlink(to.c_str());
  }
  return e;
}

// Copies `src` into a fresh temporary file in the target's folder, keeping mode and times,
// syncs it and puts it in place without replacing anything. Every failure removes the
// temporary file.
Status copy_into_place(const fs::path& src, const fs::path& dst) {
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) return Status::failure(errno_text(errno));
  struct stat st {};
  int bad = ::fstat(in, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : !S_ISREG(st.st_mode) ? EINVAL : 0;
  if (bad != 0) {
    ::close(in);
    return Status::failure(errno_text(bad));
  }

  fs::path temp;
  int out = create_temp_beside(dst, S_IRUSR | S_IWUSR, temp);
  if (out < 0) {
    int e = errno;
    ::close(in);
    return Status::failure(errno_text(e));
  }
  auto fail = [&](int e) {
    ::close(in);
    if (out >= 0) ::close(out);
    ::unlink(temp.c_str());
    return Status::failure(errno_text(e));
  };

  std::vector<char> buf(1 << 20);
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    if (n == 0) break;
    if (!write_all(out, std::string_view(buf.data(), static_cast<size_t>(n)))) return fail(errno);
  }
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::fchmod(out, st.st_mode & 0777) != 0) return fail(errno);
  if (::futimens(out, times) != 0) return fail(errno);
  if (::fsync(out) != 0) return fail(errno);
  int closed = ::close(out);
  out = -1;
  if (closed != 0) return fail(errno);

  int e = rename_noreplace(temp, dst);
  if (e == EEXIST) {
    ::close(in);
    ::unlink(temp.c_str());
    return Status::failure(already_exists(dst));
  }
  if (e != 0) return fail(e);
  ::close(in);
  sync_folder(folder_of(dst));
  return Status::success();
}

// The copy, then the source deleted once the copy is in place.
Status copy_then_delete(const fs::path& src, const fs::path& dst) {
  if (Status copied = copy_into_place(src, dst); !copied.ok()) return copied;
  // The copy is in place. A source that cannot be deleted is reported; the copy stays.
  if (::unlink(src.c_str()) != 0) return Status::failure(errno_text(errno));
  return Status::success();
}

// "stem" + "suffix" + "tail", the stem cut on a character boundary so the name fits NAME_MAX.
std::string candidate_name(std::string_view stem, std::string_view suffix, std::string_view tail) {
  size_t fixed = suffix.size() + tail.size();
  if (stem.size() + fixed > kNameMax && fixed < kNameMax) stem = utf8::prefix(stem, kNameMax - fixed);
  std::string out(stem);
  out.append(suffix).append(tail);
  return out;
}

std::string lower_extension(const fs::path& path) {
  auto ext = file_extension(path.filename().native());
  if (!ext) return {};
  // The names compared against are ASCII. Of all characters outside ASCII only the Kelvin
  // sign (U+212A) lower-cases to an ASCII letter ("k"), so this is the full Unicode lower case
  // as far as a match can tell.
  constexpr std::string_view kKelvin = "\xE2\x84\xAA";
  std::string e;
  e.reserve(ext->size());
  for (size_t i = 0; i < ext->size(); ++i) {
    char c = (*ext)[i];
    if (c >= 'A' && c <= 'Z') {
      e += static_cast<char>(c - 'A' + 'a');
    } else if (std::string_view(*ext).substr(i, kKelvin.size()) == kKelvin) {
      e += 'k';
      i += kKelvin.size() - 1;
    } else {
      e += c;
    }
  }
  return e;
}

}  // namespace

// ---- name parts --------------------------------------------------------------------------

std::optional<std::string> file_extension(std::string_view name) {
  auto ext = paths::extension(name);
  if (!ext) return std::nullopt;
  return std::string(*ext);
}

std::string file_stem(std::string_view name) {
  auto ext = file_extension(name);
  if (!ext) return std::string(name);
  return std::string(name.substr(0, name.size() - ext->size() - 1));
}

// ---- atomic_write ------------------------------------------------------------------------

namespace {
// Writes a synced temporary file beside `target` and puts it in place, replacing the target or,
// with `replace` false, only where no entry of that name exists.
Status write_then_place(const fs::path& target, std::string_view bytes, bool replace) {
  auto write_failed = [](int e) { return Status::failure(fmt::format("写入临时文件失败: {}", errno_text(e))); };

  fs::path temp;
  int fd = create_temp_beside(target, 0666, temp);
  if (fd < 0) return write_failed(errno);
  bool ok = write_all(fd, bytes) && ::fsync(fd) == 0;
  int e = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    e = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return write_failed(e);
  }
  if (!replace) {
    e = rename_noreplace(temp, target);
    if (e != 0) {
      ::unlink(temp.c_str());
      return Status::failure(e == EEXIST ? already_exists(target) : fmt::format("替换文件失败: {}", errno_text(e)));
    }
  } else if (::rename(temp.c_str(), target.c_str()) != 0) {
    e = errno;
    ::unlink(temp.c_str());
    return Status::failure(fmt::format("替换文件失败: {}", errno_text(e)));
  }
  sync_folder(folder_of(target));
  return Status::success();
}
}  // namespace

Status atomic_write(const fs::path& target, std::string_view bytes) { return write_then_place(target, bytes, true); }

Status atomic_create(const fs::path& target, std::string_view bytes) { return write_then_place(target, bytes, false); }

// ---- staged files ------------------------------------------------------------------------

Status stage_create(const fs::path& target, std::string_view bytes, StagedFile& staged) {
  return stage_create(target, bytes, std::string_view(), staged);
}

Status stage_create(const fs::path& target, std::string_view head, std::string_view tail, StagedFile& staged) {
  staged.target = target;
  staged.temp.clear();
  fs::path temp;
  int fd = create_temp_beside(target, 0666, temp);
  if (fd < 0) return Status::failure(fmt::format("写入临时文件失败: {}", errno_text(errno)));
  bool ok = write_all(fd, head) && write_all(fd, tail);
  int e = errno;
  // Start the write-back now, so the disk works while the batch goes on; sync_staged then
  // mostly finds the data written already.
  if (ok) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  if (::close(fd) != 0 && ok) {
    ok = false;
    e = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return Status::failure(fmt::format("写入临时文件失败: {}", errno_text(e)));
  }
  staged.temp = std::move(temp);
  return Status::success();
}

Status sync_staged(StagedFile& staged) {
  int fd = ::open(staged.temp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  int e = fd < 0 ? errno : ::fdatasync(fd) != 0 ? errno : 0;
  if (fd >= 0 && ::close(fd) != 0 && e == 0) e = errno;
  if (e == 0) return Status::success();
  discard_staged(staged);
  return Status::failure(fmt::format("写入临时文件失败: {}", errno_text(e)));
}

Status place_staged(StagedFile& staged) {
  const int e = rename_noreplace(staged.temp, staged.target);
  if (e != 0) {
    discard_staged(staged);
    return Status::failure(e == EEXIST ? already_exists(staged.target)
                                       : fmt::format("替换文件失败: {}", errno_text(e)));
  }
  staged.temp.clear();
  return Status::success();
}

void discard_staged(StagedFile& staged) {
  if (!staged.temp.empty()) ::unlink(staged.temp.c_str());
  staged.temp.clear();
}

// Some file systems refuse fsync on a folder; the renames have happened, so that is not reported.
void sync_folder(const fs::path& dir) {
  unique_fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

// ---- sanitize_file_name ------------------------------------------------------------------

std::string sanitize_file_name(std::string_view text) {
  std::u32string in = utf8::decode(text);

  // 1. characters Windows forbids, and control characters
  for (char32_t& c : in) {
    switch (c) {
      case U'<':
      case U'>':
      case U':':
      case U'/':
      case U'\\':
      case U'|':
      case U'?':
      case U'*':
      case U'"': c = U'_'; break;
      default:
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) c = U'_';
    }
  }
  // 2. each ".." from the left, without overlap
  std::u32string name;
  name.reserve(in.size() + 2);
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == U'.' && i + 1 < in.size() && in[i + 1] == U'.') {
      name.push_back(U'_');
      ++i;
    } else {
      name.push_back(in[i]);
    }
  }
  // 3. a leading dot
  if (!name.empty() && name.front() == U'.') name.insert(name.begin(), U'_');
  // 4. trailing dots and spaces
  while (!name.empty() && (name.back() == U'.' || name.back() == U' ')) name.pop_back();
  // 5. nothing left
  if (name.empty()) name.push_back(U'_');
  // 6. reserved device names
  if (is_reserved_device_name(name)) name.insert(name.begin(), U'_');
  // 7. 200 UTF-16 units, keeping the extension
  name = cut_keeping_extension(name, kUnitsMax, utf16_units, false);
  // 8. and what Linux allows: 255 bytes of UTF-8
  name = cut_keeping_extension(name, kNameMax, utf8_bytes, true);
  return utf8::encode(name);
}

// ---- unique_target_path ------------------------------------------------------------------

UniqueTarget unique_target_path(const fs::path& dir, std::string_view name) {
  std::string first(name);
  if (!entry_exists(dir / first)) return {first, dir / first};

  auto ext = file_extension(name);
  std::string tail = ext ? "." + *ext : std::string();
  std::string stem = file_stem(name);
  auto try_suffix = [&](const std::string& suffix) -> std::optional<UniqueTarget> {
    std::string n = candidate_name(stem, suffix, tail);
    fs::path p = dir / n;
    if (entry_exists(p)) return std::nullopt;
    return UniqueTarget{std::move(n), std::move(p)};
  };

  // The suffixes a folder holds are nearly always a run from _1 up, so the first free one is
  // found by doubling and halving: a few probes where trying each in turn would cost one stat
  // per file already there (quadratic over a batch of same-named files). With gaps in the run,
  // the name found is free all the same, though not always the lowest.
  auto first_free = [&](std::uint64_t max, auto&& name_of) -> std::optional<UniqueTarget> {
    if (auto t = try_suffix(name_of(1))) return t;
    std::uint64_t taken = 1;  // known taken
    std::optional<UniqueTarget> found;
    std::uint64_t free_at = 0;
    for (std::uint64_t probe = 2;; probe = probe >= max / 2 ? max : probe * 2) {
      if (auto t = try_suffix(name_of(probe))) {
        found = std::move(t);
        free_at = probe;
        break;
      }
      taken = probe;
      if (probe == max) return std::nullopt;
    }
    while (free_at - taken > 1) {
      const std::uint64_t mid = taken + (free_at - taken) / 2;
      if (auto t = try_suffix(name_of(mid))) {
        found = std::move(t);
        free_at = mid;
      } else {
        taken = mid;
      }
    }
    return found;
  };

  if (auto t = first_free(999, [](std::uint64_t i) { return fmt::format("_{}", i); })) return *t;

  std::time_t now = std::time(nullptr);
  long long secs = now < 0 ? 0 : static_cast<long long>(now);
  if (auto t = try_suffix(fmt::format("_{}", secs))) return *t;
  // Past the timestamp name, a counter after it; the search is bounded by the folder's size.
  if (auto t = first_free(std::numeric_limits<std::uint64_t>::max() / 4,
                          [secs](std::uint64_t n) { return fmt::format("_{}_{}", secs, n); }))
    return *t;
  return {first, dir / first};  // not reached: a folder cannot hold that many names
}

// ---- move_file ---------------------------------------------------------------------------

Status copy_file_new(const fs::path& src, const fs::path& dst) {
  if (entry_exists(dst)) return Status::failure(already_exists(dst));
  return copy_into_place(src, dst);
}

Status move_file(const fs::path& src, const fs::path& dst) {
  if (entry_exists(dst)) return Status::failure(already_exists(dst));
  int e = rename_noreplace(src, dst);
  if (e == 0) return Status::success();
  if (e == EEXIST) return Status::failure(already_exists(dst));
  if (e != EXDEV) return Status::failure(errno_text(e));
  return copy_then_delete(src, dst);
}

// ---- canonical forms ---------------------------------------------------------------------

std::optional<fs::path> canonical_path(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return out;
}

bool is_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (const auto& part : outer) {
    if (part.empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != part) return false;
    ++i;
  }
  return true;
}

// ---- kinds, times, text ------------------------------------------------------------------

bool is_image_file(const fs::path& path) {
  static constexpr std::string_view kImages[] = {"jpg",  "jpeg", "png",  "gif",  "bmp",
                                                 "webp", "tif",  "tiff", "heic", "heif"};
  std::string ext = lower_extension(path);
  for (auto k : kImages)
    if (ext == k) return true;
  return false;
}

bool is_video_file(const fs::path& path) {
  static constexpr std::string_view kVideos[] = {"mp4", "avi", "mov", "mkv", "wmv", "flv", "mts", "webm", "m2ts"};
  std::string ext = lower_extension(path);
  for (auto k : kVideos)
    if (ext == k) return true;
  return false;
}

std::string format_file_time(const struct timespec& t) {
  if (t.tv_sec < 0) return "unknown";
  std::time_t secs = t.tv_sec;
  std::tm tm{};
  if (!::gmtime_r(&secs, &tm)) return "unknown";
  char buf[64];
  if (std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm) == 0) return "unknown";
  return buf;
}

std::string path_to_string(const fs::path& path) { return to_valid_utf8(path.native()); }

std::string to_valid_utf8(std::string_view in) { return utf8::repair(in); }

}  // namespace orvanta
