/*
 * Opens regular files and moves bytes through descriptors, hiding short reads, short writes and
 * interrupted calls. The read_regular_file overloads share one path: open_regular_file refuses
 * anything but a regular file and reports its size, then read_full fills a buffer of that size and
 * goes on if the file has grown. Failures carry the system's error text, while the plain
 * descriptor helpers leave the reason in errno.
 */
#include "util/fd.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace orvanta {
namespace {

std::string errno_text(int e) { return std::strerror(e); }

// Reads until `n` bytes or the end of the file: the count, or -1 with errno set.
ssize_t read_full(int fd, char* buf, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = retry_on_eintr([&] { return ::read(fd, buf + got, n - got); });
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

}  // namespace

void unique_fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

// Returns 0 or the error number itself, so the caller need not read errno. An empty holder counts
// as closed.
int unique_fd::close() {
  if (fd_ < 0) return 0;
  const int r = ::close(release());
  return r == 0 ? 0 : errno;
}

Result<RegularFile> open_regular_file(int dir_fd, const char* name) {
  using R = Result<RegularFile>;
  // Without O_NONBLOCK, opening a named pipe that has no writer would hang here, before the type
  // check can refuse it.
  unique_fd fd(::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return R::failure(errno_text(errno));
  struct stat st {};
  // Asks the open descriptor, not the name, so type and size belong to the file that will be read.
  if (::fstat(fd.get(), &st) != 0) return R::failure(errno_text(errno));
  if (!S_ISREG(st.st_mode)) return R::failure(errno_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  return R::success(RegularFile{std::move(fd), static_cast<std::uint64_t>(st.st_size)});
}

Result<RegularFile> open_regular_file(const std::filesystem::path& path) {
  return open_regular_file(AT_FDCWD, path.c_str());
}

Result<std::string> read_regular_file(int dir_fd, const char* name) {
  using R = Result<std::string>;
  auto file = open_regular_file(dir_fd, name);
  if (!file.ok()) return R::failure(std::move(file.error));
  const int fd = file.value->fd.get();
  // Exactly the size the file had: the common case fills it and allocates nothing more.
  std::string out(static_cast<std::size_t>(file.value->size), '\0');
  const ssize_t got = read_full(fd, out.data(), out.size());
  if (got < 0) return R::failure(errno_text(errno));
  out.resize(static_cast<std::size_t>(got));
  // A shorter result means the end was already reached. A file that reports size 0 comes through
  // here too and is read wholly by the loop.
  if (out.size() == file.value->size) {
    // Anything beyond the size seen at open: the file grew while it was read.
    char more[1 << 16];
    for (;;) {
      const ssize_t n = read_full(fd, more, sizeof more);
      if (n < 0) return R::failure(errno_text(errno));
      if (n == 0) break;
      out.append(more, static_cast<std::size_t>(n));
    }
  }
  return R::success(std::move(out));
}

Result<std::string> read_regular_file(const std::filesystem::path& path) {
  return read_regular_file(AT_FDCWD, path.c_str());
}

Status read_regular_file(const std::filesystem::path& path, PageBuffer& out) {
  auto file = open_regular_file(AT_FDCWD, path.c_str());
  if (!file.ok()) return Status::failure(std::move(file.error));
  const int fd = file.value->fd.get();
  const auto size = static_cast<std::size_t>(file.value->size);
  if (!out.resize(size)) return Status::failure(errno_text(ENOMEM));
  const ssize_t got = read_full(fd, out.data(), size);
  if (got < 0) return Status::failure(errno_text(errno));
  std::size_t length = static_cast<std::size_t>(got);
  if (length == size) {
    // Anything beyond the size seen at open: the file grew while it was read.
    constexpr std::size_t kMore = 1 << 16;
    for (;;) {
      // For a file of 100 bytes that grew to 150, the buffer goes to 65636, 50 bytes arrive and
      // length becomes 150. This relies on resize keeping the bytes already read.
      if (!out.resize(length + kMore)) return Status::failure(errno_text(ENOMEM));
      const ssize_t n = read_full(fd, out.data() + length, kMore);
      if (n < 0) return Status::failure(errno_text(errno));
      if (n == 0) break;
      length += static_cast<std::size_t>(n);
    }
  }
  // Cuts off the unused room, or the part a shrunken file did not fill.
  out.resize(length);
  return Status::success();
}

// On false errno holds the reason, and part of the bytes may already be written.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = retry_on_eintr([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (n < 0) return false;
    if (n == 0) {  // nothing taken and no error: give up rather than spin
      errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Leaves the descriptor's own file position alone. A count below n means the end of the file, and
// -1 leaves errno set.
ssize_t pread_all(int fd, char* buf, std::size_t n, std::uint64_t offset) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = retry_on_eintr([&] { return ::pread(fd, buf + got, n - got, static_cast<off_t>(offset + got)); });
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

}  // namespace orvanta
