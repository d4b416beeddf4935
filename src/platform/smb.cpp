#include "platform/smb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform/app_dirs.h"
#include "platform/process.h"

extern char** environ;

namespace orvanta::platform {
namespace fs = std::filesystem;

namespace {

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

bool make_pipe(Fd& read_end, Fd& write_end) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return false;
  read_end.fd = p[0];
  write_end.fd = p[1];
  return true;
}

// Writes what it can without blocking. A SIGPIPE raised by this thread's write is kept blocked
// and taken back, so a child that has closed its end only makes the write fail with EPIPE.
ssize_t write_without_sigpipe(int fd, const char* data, std::size_t size) {
  sigset_t pipe_set, old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  ::sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  ::pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  ssize_t n;
  do {
    n = ::write(fd, data, size);
  } while (n < 0 && errno == EINTR);
  const int saved = errno;
  if (n < 0 && saved == EPIPE && !was_pending) {
    const struct timespec zero {};
    while (::sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  errno = saved;
  return n;
}

std::optional<fs::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || v[0] != '/') return std::nullopt;
  return fs::path(v);
}

}  // namespace

ProgramRun run_program(const fs::path& program, const std::vector<std::string>& argv,
                       const std::optional<std::string>& input) {
  ProgramRun run;
  Fd in_r, in_w, out_r, out_w, err_r, err_w;
  if ((input && !make_pipe(in_r, in_w)) || !make_pipe(out_r, out_w) || !make_pipe(err_r, err_w)) {
    run.stage = ProgramRun::Stage::start_failed;
    run.error = errno_text(errno);
    return run;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input) posix_spawn_file_actions_adddup2(&actions, in_r.fd, 0);
  posix_spawn_file_actions_adddup2(&actions, out_w.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_w.fd, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    run.stage = ProgramRun::Stage::start_failed;
    run.error = errno_text(rc);
    return run;
  }
  in_r.reset();
  out_w.reset();
  err_w.reset();

  // One loop feeds the input and drains both outputs, so no pipe can fill up and stall either
  // side. A failed write closes the input and the loop goes on until the child is done.
  std::size_t written = 0;
  if (in_w.fd >= 0) ::fcntl(in_w.fd, F_SETFL, ::fcntl(in_w.fd, F_GETFL) | O_NONBLOCK);
  if (in_w.fd >= 0 && input->empty()) in_w.reset();
  char buf[65536];
  while (out_r.fd >= 0 || err_r.fd >= 0 || in_w.fd >= 0) {
    struct pollfd fds[3];
    int n = 0;
    auto add = [&](int fd, short events) {
      if (fd >= 0) fds[n++] = {fd, events, 0};
    };
    add(in_w.fd, POLLOUT);
    add(out_r.fd, POLLIN);
    add(err_r.fd, POLLIN);
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      run.stage = ProgramRun::Stage::wait_failed;
      run.error = errno_text(errno);
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_w.fd) {
        ssize_t w = write_without_sigpipe(in_w.fd, input->data() + written, input->size() - written);
        if (w < 0 && errno != EAGAIN && errno != EINTR) {
          if (run.stage == ProgramRun::Stage::finished) {
            run.stage = ProgramRun::Stage::write_failed;
            run.error = errno_text(errno);
          }
          in_w.reset();
        } else if (w > 0) {
          written += static_cast<std::size_t>(w);
          if (written == input->size()) in_w.reset();
        }
        continue;
      }
      Fd& src = fds[i].fd == out_r.fd ? out_r : err_r;
      std::string& dst = fds[i].fd == out_r.fd ? run.out : run.err;
      ssize_t r = ::read(src.fd, buf, sizeof buf);
      if (r > 0) {
        dst.append(buf, static_cast<std::size_t>(r));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        src.reset();
      }
    }
  }
  in_w.reset();
  out_r.reset();
  err_r.reset();

  int status = 0;
  pid_t w;
  do {
    w = ::waitpid(pid, &status, 0);
  } while (w < 0 && errno == EINTR);
  if (w < 0) {
    if (run.stage == ProgramRun::Stage::finished) {
      run.stage = ProgramRun::Stage::wait_failed;
      run.error = errno_text(errno);
    }
    return run;
  }
  if (WIFEXITED(status)) {
    run.exit_code = WEXITSTATUS(status);
    run.success = run.exit_code == 0;
  }
  return run;
}

ShareSetup& share_setup() {
  static ShareSetup setup;
  return setup;
}

fs::path share_program() {
  if (!share_setup().program.empty()) return share_setup().program;
  auto self = executable_path();
  if (!self) return fs::path("/nonexistent/orvanta-net");
  return self->parent_path() / "orvanta-net";
}

fs::path share_root() {
  if (!share_setup().share_root.empty()) return share_setup().share_root;
  if (auto run = absolute_env("XDG_RUNTIME_DIR")) return *run / "orvanta" / "smb";
  fs::path cache = cache_app_dir();
  if (cache.empty()) return {};
  return cache / "smb";
}

Status ensure_share_root() {
  fs::path root = share_root();
  if (root.empty()) return Status::failure("没有可用的用户目录");
  return ensure_private_dir(root);
}

std::optional<std::vector<std::string>> unc_pieces(const std::string& text) {
  if (text.size() < 2 || text[0] != '\\' || text[1] != '\\') return std::nullopt;
  std::vector<std::string> pieces;
  std::size_t start = 2;
  while (start <= text.size()) {
    std::size_t end = text.find('\\', start);
    if (end == std::string::npos) end = text.size();
    std::string piece = text.substr(start, end - start);
    if (!piece.empty()) {
      if (piece == "." || piece == ".." || piece.find('/') != std::string::npos ||
          piece.find('\0') != std::string::npos) {
        return std::nullopt;
      }
      pieces.push_back(std::move(piece));
    }
    start = end + 1;
  }
  if (pieces.size() < 2) return std::nullopt;
  return pieces;
}

std::string to_native_path(const std::string& text) {
  auto pieces = unc_pieces(text);
  if (!pieces) return text;
  fs::path root = share_root();
  if (root.empty()) return text;
  fs::path p = root;
  for (const auto& piece : *pieces) p /= piece;
  return p.string();
}

bool share_path_reachable(const std::string& unc) {
  std::string native = to_native_path(unc);
  if (native == unc) return false;
  std::error_code ec;
  return fs::exists(fs::path(native), ec);
}

}  // namespace orvanta::platform
