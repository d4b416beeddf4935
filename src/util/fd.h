#pragma once
// File descriptors: an owner that closes, the one rule for interrupted system calls, and the
// whole-file read and the full write every module uses. Plain functions over the descriptors
// they are given: no state, no locks, no logging; safe on any thread.
//
// The EINTR rule: read, write and pread are retried when interrupted; close never is (on Linux
// the descriptor is released even when close reports EINTR, and a retry could close another
// thread's new descriptor).
#include <fcntl.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/page_buffer.h"
#include "util/result.h"

namespace orvanta {

// Runs the system call again while it fails with EINTR.
template <class F>
auto retry_on_eintr(F&& call) {
  for (;;) {
    auto r = call();
    if (!(r == -1 && errno == EINTR)) return r;
  }
}

// Owns one descriptor and closes it when it goes away.
class unique_fd {
 public:
  unique_fd() = default;
  explicit unique_fd(int fd) : fd_(fd) {}
  unique_fd(unique_fd&& other) noexcept : fd_(other.release()) {}
  unique_fd& operator=(unique_fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;
  ~unique_fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the one held (its result ignored) and holds `fd` instead.
  void reset(int fd = -1);
  // Closes now: 0, or the errno value close reported (a late write error, say).
  int close();

 private:
  int fd_ = -1;
};

// A regular file opened for reading, and its size when it was opened.
struct RegularFile {
  unique_fd fd;
  std::uint64_t size = 0;
};

// Opens `name` (relative to `dir_fd`, which may be AT_FDCWD) for reading, without blocking and
// close-on-exec, and refuses anything but a regular file, so that a FIFO or a device never
// hangs the caller. Fails with the system's text: a folder gives EISDIR's, any other
// non-regular file EINVAL's.
Result<RegularFile> open_regular_file(int dir_fd, const char* name);
Result<RegularFile> open_regular_file(const std::filesystem::path& path);

// The whole content of a regular file (see open_regular_file), read once into a buffer of the
// size the file had when opened; a file that grows meanwhile is read to its end. Fails with
// the system's text.
Result<std::string> read_regular_file(int dir_fd, const char* name);
Result<std::string> read_regular_file(const std::filesystem::path& path);
// The same into `out`, the caller's buffer, kept from one file to the next.
Status read_regular_file(const std::filesystem::path& path, PageBuffer& out);

// Writes all of `bytes`. False with errno set when the system refuses.
bool write_all(int fd, std::string_view bytes);

// Reads up to `n` bytes at `offset`, as many as there are: the count read (less than `n` only
// at the end of the file), or -1 with errno set.
ssize_t pread_all(int fd, char* buf, std::size_t n, std::uint64_t offset);

}  // namespace orvanta
