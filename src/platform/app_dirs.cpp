#include "platform/app_dirs.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace orvanta::platform {

namespace {

namespace fs = std::filesystem;

// An environment value that names an absolute folder; relative or empty values are ignored.
std::optional<fs::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0' || *v != '/') return std::nullopt;
  return fs::path(v);
}

std::optional<fs::path> passwd_home() {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  for (;;) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found);
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || pw.pw_dir == nullptr || pw.pw_dir[0] != '/') return std::nullopt;
    return fs::path(pw.pw_dir);
  }
}

// $<xdg_var>, else $HOME/<fallback>, else <passwd home>/<fallback>; empty when the user has no
// home folder at all. Never a shared temporary folder.
fs::path user_dir(const char* xdg_var, const fs::path& fallback) {
  if (auto xdg = absolute_env(xdg_var)) return *xdg;
  if (auto home = absolute_env("HOME")) return *home / fallback;
  if (auto home = passwd_home()) return *home / fallback;
  return {};
}

}  // namespace

std::filesystem::path roaming_app_dir() {
  fs::path base = user_dir("XDG_DATA_HOME", fs::path(".local") / "share");
  if (base.empty()) return {};
  return base / "orvanta";
}

std::filesystem::path cache_app_dir() {
  fs::path base = user_dir("XDG_CACHE_HOME", fs::path(".cache"));
  if (base.empty()) return {};
  return base / "orvanta";
}

std::filesystem::path local_app_dir() {
  fs::path base = user_dir("XDG_STATE_HOME", fs::path(".local") / "state");
  if (base.empty()) return {};
  return base / "orvanta";
}

Status ensure_private_dir(const std::filesystem::path& dir) {
  if (dir.empty()) return Status::failure("无法创建目录: 路径为空");
  // Create from the top down so that every folder made here gets mode 0700; folders that
  // already exist keep their mode.
  fs::path partial;
  for (const auto& part : dir.lexically_normal()) {
    partial /= part;
    if (part.empty() || part == "/") continue;
    if (::mkdir(partial.c_str(), 0700) == 0) continue;
    int err = errno;
    if (err == EEXIST) {
      struct stat st {};
      if (::stat(partial.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    }
    return Status::failure("无法创建目录 " + partial.string() + ": " + std::strerror(err));
  }
  return Status::success();
}

}  // namespace orvanta::platform
