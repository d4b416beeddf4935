#pragma once
// A full disk without filling one: the largest file this process may write, lowered for a scope.
#include <sys/resource.h>

#include <csignal>

namespace orvanta::testing {

// The largest file this process may write, for the scope of the object: writing beyond it
// fails with EFBIG, as a full disk fails with ENOSPC (root is not exempt, unlike permissions).
class FileSizeCap {
 public:
  explicit FileSizeCap(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = old_;
    lim.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~FileSizeCap() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }
  FileSizeCap(const FileSizeCap&) = delete;
  FileSizeCap& operator=(const FileSizeCap&) = delete;

 private:
  struct rlimit old_ {};
  void (*old_handler_)(int) = nullptr;
};

}  // namespace orvanta::testing
