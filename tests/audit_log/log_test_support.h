#pragma once
// Shared pieces of the activity-log tests: a temporary logs folder, a clock and time zone
// fixed by the test, and a capture of standard output.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "audit_log/audit_log.h"
#include "support/temp_dir.h"

namespace orvanta::testing {

namespace fs = std::filesystem;

using TempDir = orvanta::testing::TempDir;

inline void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::abort();
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::set<std::string> file_names(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// Seconds since the epoch of a civil date and time in UTC.
inline std::int64_t utc_seconds(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
  using namespace std::chrono;
  const sys_days civil = year{y} / month{mo} / day{d};
  return duration_cast<seconds>(civil.time_since_epoch()).count() + h * 3600 + mi * 60 + s;
}

// A clock standing at a fixed instant (movable by the test) in a zone with a fixed offset from
// UTC; random bytes come from the real source unless `fail_random` is set.
class FixedEnv {
 public:
  // The instant is given in UTC; local times are UTC + `utc_offset_seconds`.
  FixedEnv(std::int64_t utc_epoch_seconds, std::int64_t millis, int utc_offset_seconds)
      : state_(std::make_shared<State>()) {
    state_->now = std::chrono::system_clock::time_point(std::chrono::seconds(utc_epoch_seconds)) +
                  std::chrono::milliseconds(millis);
    state_->offset = utc_offset_seconds;
    auto st = state_;
    env_.now = [st] { return st->now; };
    env_.local_time = [st](std::time_t t) -> std::optional<std::tm> {
      std::time_t shifted = t + st->offset;
      std::tm tm{};
      if (::gmtime_r(&shifted, &tm) == nullptr) return std::nullopt;
      return tm;
    };
    env_.random_bytes = [st](std::span<unsigned char> out) -> Status {
      if (st->fail_random) return Status::failure("Function not implemented");
      return audit_log::system_log_env().random_bytes(out);
    };
  }
  const audit_log::LogEnv& env() const { return env_; }
  void set_now(std::int64_t utc_epoch_seconds, std::int64_t millis = 0) {
    state_->now = std::chrono::system_clock::time_point(std::chrono::seconds(utc_epoch_seconds)) +
                  std::chrono::milliseconds(millis);
  }
  void fail_random(bool fail) { state_->fail_random = fail; }

 private:
  struct State {
    std::chrono::system_clock::time_point now;
    int offset = 0;
    bool fail_random = false;
  };
  std::shared_ptr<State> state_;
  audit_log::LogEnv env_;
};

// Sends standard output into a file while alive.
class StdoutCapture {
 public:
  explicit StdoutCapture(const fs::path& file) : file_(file) {
    std::fflush(stdout);
    saved_ = ::dup(fd_);
    int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(out, fd_);
    ::close(out);
  }
  ~StdoutCapture() { restore(); }
  std::string text() {
    restore();
    return read_file(file_);
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    ::dup2(saved_, fd_);
    ::close(saved_);
    saved_ = -1;
  }
  fs::path file_;
  int fd_ = STDOUT_FILENO;
  int saved_ = -1;
};

// Sets or clears an environment variable for the life of the guard.
class EnvGuard {
 public:
  EnvGuard(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = std::string(old);
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvGuard() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Sets a file's last-write time to an instant given in seconds since the epoch.
inline void set_mtime(const fs::path& path, std::int64_t epoch_seconds, long nanos = 0) {
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(epoch_seconds);
  times[0].tv_nsec = nanos;
  times[1] = times[0];
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) std::abort();
}

}  // namespace orvanta::testing
