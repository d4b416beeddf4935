#pragma once
// Redirects the logger's output into an in-memory file for the life of the object.
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "util/log.h"

namespace orvanta::testing {

class LogCapture {
 public:
  LogCapture() : fd_(::memfd_create("log", MFD_CLOEXEC)) { prev_ = log::set_output_fd(fd_); }
  ~LogCapture() {
    log::set_output_fd(prev_);
    ::close(fd_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  int fd() const { return fd_; }
  std::string text() const {
    std::string out;
    char buf[4096];
    off_t off = 0;
    for (ssize_t n; (n = ::pread(fd_, buf, sizeof buf, off)) > 0; off += n) out.append(buf, n);
    return out;
  }

 private:
  int fd_;
  int prev_;
};

}  // namespace orvanta::testing
