/*
 * Asks the update service for a newer version, downloads its installer and later starts it through
 * a detached shell. One run hands over to the next through files in the update folder: a check
 * streams the body to update.part, renames it to update.exe or update.msi, then writes
 * pending_version.txt, the marker the start and close steps look for. Both steps go through
 * launch_installer, which checks the signature against the marker's version first. Once the marker
 * names the running version, finish_installed_update clears these files and keeps a notice.
 * Settings, notice and check flag share one State.
 */
#include "updater/updater.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/app_dirs.h"
#include "platform/http.h"
#include "util/file_helpers.h"
#include "util/log.h"
#include "util/utf8.h"

extern char** environ;

namespace orvanta::updater {

namespace {

constexpr const char* kLogTarget = "orvanta::commands::updater";
// Smallest gap between two progress events of a download.
constexpr auto kProgressInterval = std::chrono::milliseconds(500);

// The installer starts two seconds after the call, so the application has ended by then. The
// path is always a positional parameter, never part of the script text.
constexpr const char* kExeScript = "sleep 2; exec \"$1\" /P";
// The path comes first so that the tool may have any number of words. With the default
// package_tool the shell ends up running "/usr/bin/pkexec /usr/bin/dpkg -i --" followed by the
// path.
constexpr const char* kMsiScript = "sleep 2; p=$1; shift; exec \"$@\" \"$p\"";

// Never destroyed: a check thread may still run while the process ends.
struct State {
  // Held just to copy or replace the settings, so callbacks such as local_dir and emit run without
  // this lock.
  std::mutex settings_mu;
  Settings settings;
  // Guards the notice between finish_installed_update, which stores it, and take_installed_notice,
  // which empties it.
  std::mutex notice_mu;
  std::optional<ojson> notice;
  // True while a check works: taken by compare-exchange in check_and_download_update and cleared
  // by FlagRelease.
  std::atomic<bool> check_running{false};
};

// Built on first use; C++ makes this static initialisation safe when several threads arrive
// together. local_dir gets a default here, so update_dir works even before set_settings is called.
State& state() {
  static State& s = *[] {
    auto* st = new State();
    st->settings.local_dir = [] { return platform::local_app_dir(); };
    return st;
  }();
  return s;
}

// A payload with its keys in sorted order.
void send(const Settings& s, const char* event, const json& payload) {
  if (!s.emit) return;
  try {
    // The conversion sits inside the try as well: dump() throws on a string that is not valid
    // UTF-8, and that must not fail the caller any more than a throwing callback.
    s.emit(event, ojson::parse(payload.dump()));
  } catch (...) {
    // A failure to send is ignored.
  }
}

std::string errno_text(int err) { return std::strerror(err); }

// The whole file as UTF-8 text; a read failure or invalid UTF-8 counts as empty.
std::string read_utf8(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return {};
  std::string text = ss.str();
  if (!utf8::is_valid(text)) return {};
  return text;
}

// lstat looks at the link itself, so a symbolic link counts as present even when its target is
// gone.
bool exists_no_follow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 || ::stat(p.c_str(), &st) == 0;
}

// The error_code overload does not throw for a missing file or a refused removal, so callers can
// name files that may not exist.
void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// The extension of a file name: the text after the last dot, a leading dot not counting.
std::string name_extension(std::string_view name) {
  auto dot = name.rfind('.');
  // "setup.msi" gives "msi"; "setup", "setup." and ".msi" give an empty text.
  if (dot == std::string_view::npos || dot == 0) return {};
  return std::string(name.substr(dot + 1));
}

// Writes `bytes` over `path` (a plain write that creates or replaces the file).
std::optional<std::string> plain_write(const fs::path& path, std::string_view bytes) {
  // O_TRUNC empties an existing file first, so a shorter version leaves no tail of a longer one.
  // The mode applies only when the file is created.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return errno_text(errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // A write that returns 0 sets no errno, hence EIO. The value is saved before close, which
      // may overwrite errno.
      int err = w < 0 ? errno : EIO;
      ::close(fd);
      return errno_text(err);
    }
    done += static_cast<std::size_t>(w);
  }
  // Some file systems report a failed write only at close. EINTR is let through because Linux has
  // released the descriptor by then.
  if (::close(fd) != 0 && errno != EINTR) return errno_text(errno);
  return std::nullopt;
}

// Clears the flag when the check that took it ends, on every path.
struct FlagRelease {
  std::atomic<bool>& flag;
  ~FlagRelease() { flag.store(false); }
};

// Tells whether a white space character starts at byte i, which must be below s.size(). len is its
// size in bytes, one to three, and is set only when the result is true.
bool is_space_at(std::string_view s, std::size_t i, std::size_t& len) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) {
    len = 1;
    return true;
  }
  // The other Unicode white space: U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
  // U+202F, U+205F, U+3000.
  static constexpr std::string_view others[] = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
      "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
      "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (auto o : others) {
    if (s.substr(i, o.size()) == o) {
      len = o.size();
      return true;
    }
  }
  return false;
}

}  // namespace

Settings settings() {
  auto& st = state();
  std::lock_guard lock(st.settings_mu);
  return st.settings;
}

void set_settings(Settings s) {
  auto& st = state();
  std::lock_guard lock(st.settings_mu);
  st.settings = std::move(s);
}

// Works on bytes but cuts whole characters, so valid UTF-8 stays valid. Text made up of white
// space alone gives an empty string.
std::string trim(std::string_view text) {
  std::size_t begin = 0, len = 0;
  while (begin < text.size() && is_space_at(text, begin, len)) begin += len;
  std::size_t end = text.size();
  while (end > begin) {
    bool found = false;
    for (std::size_t back = 1; back <= 3 && back <= end - begin; ++back) {
      // The match must end exactly at `end`. For "a b" the step two bytes back finds the space,
      // but len is 1 and not 2, so the "b" stays. A trailing U+3000 (E3 80 80) is found at three
      // bytes back.
      if (is_space_at(text, end - back, len) && len == back) {
        end -= back;
        found = true;
        break;
      }
    }
    if (!found) break;
  }
  return std::string(text.substr(begin, end - begin));
}

std::optional<fs::path> update_dir() {
  // local_dir is called on a copy, outside the settings lock.
  Settings s = settings();
  if (!s.local_dir) return std::nullopt;
  fs::path base = s.local_dir();
  if (base.empty()) return std::nullopt;
  return base / "update";
}

std::optional<fs::path> find_downloaded_installer(const fs::path& dir) {
  // The order decides: update.exe wins when both exist, which is why a new download removes the
  // other kind.
  for (const char* name : {"update.exe", "update.msi"}) {
    fs::path p = dir / name;
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) return p;
  }
  return std::nullopt;
}

bool is_msi_extension(std::string_view ext) {
  if (ext.size() != 3) return false;
  static constexpr char msi[] = "msi";
  for (std::size_t i = 0; i < 3; ++i) {
    char c = ext[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != msi[i]) return false;
  }
  return true;
}

std::string installer_kind_for_url(std::string_view url) {
  auto cut = url.find_first_of("?#");
  if (cut != std::string_view::npos) url = url.substr(0, cut);
  auto slash = url.find_last_of("/\\");
  std::string_view last = slash == std::string_view::npos ? url : url.substr(slash + 1);
  return is_msi_extension(name_extension(last)) ? "msi" : "exe";
}

int progress_percent(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return 0;
  // 150 of 200 gives 75, and 200 of 200 gives 100, which the next line caps at 99: the end is
  // announced by update-downloaded, after the rename and the marker. An unknown total of 0 gives 0
  // instead of a division by zero.
  std::uint64_t p = done >= total ? 100 : done * 100 / total;
  return static_cast<int>(p > 99 ? 99 : p);
}

Status launch_installer(const fs::path& path) {
  Settings s = settings();
  // Signed for exactly the version the marker beside it names: an older signed installer
  // cannot be replayed under a newer marker.
  const std::string expected = trim(read_utf8(path.parent_path() / "pending_version.txt"));
  // Must stay ahead of the chmod and the spawn, so a file that fails the check is neither made
  // executable nor run. A marker that is missing or not valid UTF-8 makes the expected version
  // empty.
  if (Status st = verify_installer(path, s.trusted_keys, expected); !st.ok()) {
    return Status::failure("安装包签名校验失败: " + st.error);
  }
  const bool msi = is_msi_extension(name_extension(path.filename().string()));
  log::info(kLogTarget, "启动安装程序: {}", path_to_string(path));
  // Only a verified program becomes executable.
  if (!msi && ::chmod(path.c_str(), 0700) != 0) return Status::failure("启动安装程序失败: " + errno_text(errno));

  // After the script, sh takes "orvanta-update" as $0 and the path as $1; the words of the package
  // tool follow from $2.
  std::vector<std::string> args = {"sh", "-c", msi ? kMsiScript : kExeScript, "orvanta-update", path.string()};
  if (msi) args.insert(args.end(), s.package_tool.begin(), s.package_tool.end());
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  // argv points into the strings of args, so args must be complete here and stay unchanged until
  // posix_spawn returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // A session of its own, so it outlives the application and its terminal; no descriptor of
  // ours (the single-instance socket among them) reaches the installer or the new version.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, "/bin/sh", &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number instead of setting errno. Success means the shell was
  // started; how the installation ends is not known here.
  if (rc != 0) return Status::failure("启动安装程序失败: " + errno_text(rc));
  return Status::success();
}

bool install_pending_update_at_start() {
  auto dir = update_dir();
  if (!dir) return false;
  const fs::path marker = *dir / "pending_version.txt";
  if (!exists_no_follow(marker)) return false;
  const std::string version = trim(read_utf8(marker));
  // A marker that names the running version means the update is already in place; its files are
  // left for finish_installed_update.
  if (version.empty() || version == kRunningVersion) return false;
  auto installer = find_downloaded_installer(*dir);
  if (!installer) {
    // Without an installer the marker can lead to nothing, so it is dropped rather than looked up
    // at each start.
    remove_quietly(marker);
    return false;
  }
  log::info(kLogTarget, "发现待安装更新（当前 {} -> 目标 {}），启动时安装", kRunningVersion, version);
  // A failure leaves marker and installer in place, so a later start or close tries again.
  if (Status st = launch_installer(*installer); !st.ok()) {
    log::error(kLogTarget, "{}", st.error);
    return false;
  }
  return true;
}

// Acts when the marker matches the running version. The marker is among the files removed, so the
// next start normally finds none and does not announce the update again.
void finish_installed_update() {
  auto dir = update_dir();
  if (!dir) return;
  const fs::path marker = *dir / "pending_version.txt";
  if (!exists_no_follow(marker)) return;
  if (trim(read_utf8(marker)) != kRunningVersion) return;
  // Read before the loop below deletes the file. Invalid UTF-8 comes back as empty, which keeps
  // payload.dump() from throwing further down.
  const std::string notes = read_utf8(*dir / "release_notes.txt");
  log::info(kLogTarget, "更新 {} 已安装完成，清理更新目录", kRunningVersion);
  for (const char* name : {"update.exe", "update.msi", "pending_version.txt", "update.part", "release_notes.txt"}) {
    remove_quietly(*dir / name);
  }
  json payload = {{"releaseNotes", trim(notes)}, {"version", kRunningVersion}};
  {
    auto& st = state();
    // The notice is stored before the event goes out, so a front end that was not yet listening
    // can still fetch it with take_installed_notice.
    std::lock_guard lock(st.notice_mu);
    st.notice = ojson::parse(payload.dump());
  }
  send(settings(), "update-installed", payload);
}

bool launch_pending_update() {
  auto dir = update_dir();
  if (!dir) return false;
  // The marker is written only after the finished download has been renamed, so a check still
  // streaming to update.part gives nothing to start.
  if (!exists_no_follow(*dir / "pending_version.txt")) return false;
  auto installer = find_downloaded_installer(*dir);
  if (!installer) return false;
  if (Status st = launch_installer(*installer); !st.ok()) {
    log::error(kLogTarget, "{}", st.error);
    return false;
  }
  return true;
}

std::optional<ojson> take_installed_notice() {
  auto& st = state();
  std::lock_guard lock(st.notice_mu);
  std::optional<ojson> out = std::move(st.notice);
  // Moving out of an optional leaves it engaged with a moved-from value; the reset is what makes
  // the second call return nothing.
  st.notice.reset();
  return out;
}

std::atomic<bool>& update_check_running() { return state().check_running; }

namespace {

// Receives the installer body into update.part.
class PartFileSink : public platform::http::StreamSink {
 public:
  // Keeps a reference to the settings, which must outlive the sink.
  PartFileSink(fs::path part, const Settings& s) : part_(std::move(part)), settings_(s) {}
  // Covers the paths that leave without calling close_file; after an explicit close it does
  // nothing.
  ~PartFileSink() override { close_file(); }

  Status on_head(long status, const std::string& final_url, std::int64_t length) override {
    if (status < 200 || status > 299) return Status::failure(fmt::format("下载安装包失败: HTTP {}", status));
    // Looks at the address reached after redirects; the caller has checked only the first one.
    // Both refusals come before the open, so they leave an existing update.part untouched.
    if (platform::http::url_scheme(final_url) != "https") {
      return Status::failure("安装包下载被重定向到非 HTTPS 地址: " + final_url);
    }
    // Without a usable length total_ stays empty and on_data sends no progress events.
    if (length > 0) total_ = static_cast<std::uint64_t>(length);
    fd_ = ::open(part_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd_ < 0) return Status::failure("创建临时文件失败: " + errno_text(errno));
    // An older update.part may have had another mode; a download is never executable.
    (void)::fchmod(fd_, 0600);
    // Lets download_installer tell a file this download opened from one it never touched.
    created_ = true;
    // Dated back by one interval so that the first piece of data already sends an event.
    last_event_ = std::chrono::steady_clock::now() - kProgressInterval;
    return Status::success();
  }

  Status on_data(const char* data, std::size_t size) override {
    std::size_t off = 0;
    // One write may take only part of the data, so the loop goes on from the offset reached.
    while (off < size) {
      ssize_t w = ::write(fd_, data + off, size - off);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        loop_failed_ = true;
        return Status::failure("写入临时文件失败: " + errno_text(w < 0 ? errno : ENOSPC));
      }
      off += static_cast<std::size_t>(w);
    }
    done_ += size;
    if (total_) {
      auto now = std::chrono::steady_clock::now();
      if (now - last_event_ >= kProgressInterval) {
        last_event_ = now;
        send(settings_, "update-download-progress", json{{"percent", progress_percent(done_, *total_)}});
      }
    }
    return Status::success();
  }

  bool created() const { return created_; }
  // Closes the file; an error text when the last writes failed on close.
  Status close_file() {
    if (fd_ < 0) return Status::success();
    int rc = ::close(fd_);
    // Cleared whatever close returned, so the destructor cannot close a number that has since been
    // given to another file.
    fd_ = -1;
    if (rc != 0 && errno != EINTR) return Status::failure("写入临时文件失败: " + errno_text(errno));
    return Status::success();
  }

 private:
  fs::path part_;
  const Settings& settings_;
  int fd_ = -1;
  bool created_ = false;
  bool loop_failed_ = false;
  std::optional<std::uint64_t> total_;
  std::uint64_t done_ = 0;
  std::chrono::steady_clock::time_point last_event_;
};

}  // namespace

Status download_installer(const std::string& url, const fs::path& target, const Settings& s) {
  fs::path part = target;
  // update.exe and update.msi both become update.part in the same folder. The rename therefore
  // stays on one file system and replaces the target in one step.
  part.replace_extension("part");
  PartFileSink sink(part, s);
  platform::http::Options opts;
  opts.timeout_ms = s.download_timeout_ms;
  opts.ca_file = s.ca_file;
  auto result = platform::http::get_stream(url, opts, sink);
  Status failure = Status::success();
  if (!result.ok()) {
    // When the sink stopped the transfer, the error is passed on without another prefix. The other
    // two texts tell a request that got no answer from one cut off midway.
    if (result.stopped_by_sink) {
      failure = Status::failure(result.error);
    } else if (!result.head_received) {
      failure = Status::failure("下载安装包失败: " + result.error);
    } else {
      failure = Status::failure("下载中断: " + result.error);
    }
  }
  // Closed before the rename so that a write error reported at close stops the file from becoming
  // the target. An earlier failure keeps its own text.
  Status closed = sink.close_file();
  if (failure.ok() && !closed.ok()) failure = closed;
  if (!failure.ok()) {
    if (sink.created()) remove_quietly(part);
    return failure;
  }
  std::error_code ec;
  fs::rename(part, target, ec);
  if (ec) return Status::failure("重命名安装包失败: " + ec.message());
  return Status::success();
}

Status check_and_download_update(bool manual) {
  auto& flag = update_check_running();
  bool expected = false;
  // Test and set are one atomic step, so of two simultaneous checks one goes on. The loser is an
  // error for a manual check and a success for a background one.
  if (!flag.compare_exchange_strong(expected, true)) {
    if (manual) return Status::failure("已有更新检查进行中，请稍后重试");
    log::info(kLogTarget, "已有更新检查进行中，跳过本次后台检查");
    return Status::success();
  }
  // Created only after the flag was won; any earlier, a refused call would clear the flag of the
  // check still running.
  FlagRelease release{flag};
  // One copy serves the whole check, so a set_settings during a long download does not change it
  // halfway.
  const Settings s = settings();

  platform::http::Options opts;
  opts.timeout_ms = s.api_timeout_ms;
  opts.ca_file = s.ca_file;
  const std::string url = s.origin + kUpdateApiPath + "?productName=" + kProductName + "&version=" + kRunningVersion;
  auto got = platform::http::get_text(url, opts);
  if (got.error) {
    if (got.head_received) return Status::failure("读取更新接口响应失败: " + *got.error);
    return Status::failure("请求更新接口失败: " + *got.error);
  }
  json response;
  try {
    response = json::parse(got.response.text);
  } catch (const json::exception& e) {
    return Status::failure(std::string("解析更新接口响应失败: ") + e.what());
  }
  const json* code = response.is_object() && response.contains("code") ? &response["code"] : nullptr;
  // The code must be a JSON integer: 200 passes, while "200" and 200.0 are refused.
  if (code == nullptr || !code->is_number_integer() || code->get<std::int64_t>() != 200) {
    return Status::failure("更新接口返回异常: " + response.dump(-1, ' ', false, json::error_handler_t::replace));
  }
  static const json empty_object = json::object();
  // A missing or non-object "data" is read as an empty object, so the reply counts as "no update"
  // and not as an error.
  const json& data = response.contains("data") && response["data"].is_object() ? response["data"] : empty_object;
  auto flag_true = [&](const char* key) {
    // contains comes first because operator[] on a const json must not be given a missing key. A
    // value of another type counts as false, and in text_of as empty.
    return data.contains(key) && data[key].is_boolean() && data[key].get<bool>();
  };
  auto text_of = [&](const char* key) {
    return data.contains(key) && data[key].is_string() ? data[key].get<std::string>() : std::string();
  };
  if (!flag_true("hasUpdate")) {
    log::info(kLogTarget, "当前已是最新版本 {}", kRunningVersion);
    if (manual) send(s, "update-not-available", json{{"version", kRunningVersion}});
    return Status::success();
  }
  if (!data.contains("latestVersion") || !data["latestVersion"].is_string()) {
    return Status::failure("更新接口未返回版本号");
  }
  const std::string version = data["latestVersion"].get<std::string>();
  const std::string notes = text_of("releaseNotes");
  // A background check downloads only when forceUpdate is true and otherwise just announces the
  // version. A manual check downloads either way.
  if (!manual && !flag_true("forceUpdate")) {
    log::info(kLogTarget, "发现可选更新 {}（当前 {}），仅通知不下载", version, kRunningVersion);
    send(s, "update-available", json{{"releaseNotes", notes}, {"version", version}});
    return Status::success();
  }
  const std::string download_url = text_of("downloadUrl");
  if (download_url.size() < 8 || download_url.compare(0, 8, "https://") != 0) {
    return Status::failure("安装包地址非法: " + download_url);
  }
  log::info(kLogTarget, "发现新版本 {}（当前 {}），开始后台下载", version, kRunningVersion);
  auto dir = update_dir();
  if (!dir) return Status::failure("无法定位更新目录");
  if (Status st = platform::ensure_private_dir(*dir); !st.ok()) return Status::failure("创建更新目录失败: " + st.error);

  const std::string kind = installer_kind_for_url(download_url);
  const fs::path target = *dir / ("update." + kind);
  // A leftover of the other kind could be picked by find_downloaded_installer in place of the new
  // file.
  remove_quietly(*dir / (kind == "exe" ? "update.msi" : "update.exe"));
  // The old marker goes before the download starts and the new one is written after it succeeds.
  // If the process ends in between, no marker pairs the old version with the new installer.
  remove_quietly(*dir / "pending_version.txt");

  if (Status st = download_installer(download_url, target, s); !st.ok()) return st;
  // From here on the start and close steps can find the update. launch_installer compares this
  // text, trimmed, with the signed version.
  if (auto err = plain_write(*dir / "pending_version.txt", version))
    return Status::failure("写入版本标记失败: " + *err);
  if (auto err = plain_write(*dir / "release_notes.txt", notes)) return Status::failure("写入更新说明失败: " + *err);
  log::info(kLogTarget, "新版本 {} 下载完成，退出时将自动安装", version);
  send(s, "update-downloaded", json{{"releaseNotes", notes}, {"version", version}});
  return Status::success();
}

// Body of the manual check's thread. A returned failure is logged and also sent as update-error;
// exceptions end here because one leaving a thread would terminate the process.
void run_manual_update_check() {
  try {
    if (Status st = check_and_download_update(true); !st.ok()) {
      log::warn(kLogTarget, "检查/下载更新失败: {}", st.error);
      send(settings(), "update-error", json{{"message", st.error}});
    }
  } catch (const std::exception& e) {
    log::warn(kLogTarget, "检查/下载更新失败: {}", e.what());
  } catch (...) {
  }
}

// Like the manual run, but a failure is only logged, since nobody asked for this check.
void run_startup_update_check() {
  try {
    if (Status st = check_and_download_update(false); !st.ok())
      log::warn(kLogTarget, "检查/下载更新失败: {}", st.error);
  } catch (const std::exception& e) {
    log::warn(kLogTarget, "检查/下载更新失败: {}", e.what());
  } catch (...) {
  }
}

namespace {
// The thread is detached, so the body must catch its own exceptions. The catch here covers only a
// thread that could not be created.
void spawn(void (*body)()) {
  try {
    std::thread(body).detach();
  } catch (const std::system_error& e) {
    log::warn(kLogTarget, "检查/下载更新失败: {}", e.what());
  }
}
}  // namespace

void spawn_manual_update_check() { spawn(&run_manual_update_check); }
void spawn_startup_update_check() { spawn(&run_startup_update_check); }

}  // namespace orvanta::updater
