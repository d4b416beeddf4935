#pragma once
// The updater: asks the update service for a newer version, downloads its installer into the
// update folder, starts a signed installer when the application closes (or at the next start)
// and tells the new version's first start once.
//
// Threads: every check runs on an OS thread of its own that is never joined; at most one check
// works at a time (update_check_running). The start, set-up and close steps run on the main
// thread. The updater's state is never destroyed, so a check thread that is still downloading
// when the process ends touches nothing torn down.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/signature.h"
#include "util/json.h"
#include "util/result.h"

namespace orvanta::updater {

namespace fs = std::filesystem;

inline constexpr const char* kRunningVersion = ORVANTA_VERSION;
inline constexpr const char* kProductName = "Orvanta";
inline constexpr const char* kUpdateApiPath = "/api/public/updates";

// Everything the updater takes from outside; the application sets it once at start-up,
// tests replace parts of it.
struct Settings {
  std::string origin;   // the update service, "https://host[:port]"
  std::string ca_file;  // empty: the system's CA store
  // The local application folder; an empty path when it cannot be determined.
  std::function<fs::path()> local_dir;
  // The package tool for the "msi" kind; the package path is added as the last argument.
  std::vector<std::string> package_tool = {"/usr/bin/pkexec", "/usr/bin/dpkg", "-i", "--"};
  std::vector<PublicKey> trusted_keys = built_in_trusted_keys();
  long api_timeout_ms = 30000;
  long download_timeout_ms = 600000;
  // Sends an event to the front end; a failure to send is ignored. Called from any thread.
  std::function<void(std::string_view event, const ojson& payload)> emit;
};

Settings settings();  // a copy of the current settings
void set_settings(Settings s);

// <local folder>/update, or nothing when the local folder is unknown. Creates nothing.
std::optional<fs::path> update_dir();
// update.exe when it exists, else update.msi, else nothing.
std::optional<fs::path> find_downloaded_installer(const fs::path& dir);
// Exactly three characters equal to "msi", ASCII case ignored.
bool is_msi_extension(std::string_view ext);
// "msi" or "exe" for a download address: the extension of the last component before "?" or "#".
std::string installer_kind_for_url(std::string_view url);
// The text with white space removed from both ends.
std::string trim(std::string_view text);

// Verifies the installer's signature (signed for the version in pending_version.txt beside
// it), then starts it in a new session after two seconds, not waited for. Fails with
// "安装包签名校验失败: {}" or "启动安装程序失败: {}".
Status launch_installer(const fs::path& path);

// First thing in main: true when a pending installer of another version was started.
bool install_pending_update_at_start();
// During set-up: when the marker names the running version, empties the update folder, keeps
// the notice and sends update-installed.
void finish_installed_update();
// On close and tray quit: true when a downloaded installer was started.
bool launch_pending_update();
// The notice left by finish_installed_update, once; nothing afterwards.
std::optional<ojson> take_installed_notice();

// The one-check-at-a-time flag.
std::atomic<bool>& update_check_running();

// min(done * 100 / total, 99), rounded down.
int progress_percent(std::uint64_t done, std::uint64_t total);

// One check; the error text of the step that failed.
Status check_and_download_update(bool manual);
// Streams `url` to update.part beside `target` and renames it to `target`.
Status download_installer(const std::string& url, const fs::path& target, const Settings& s);

void run_manual_update_check();
void run_startup_update_check();
void spawn_manual_update_check();
void spawn_startup_update_check();

}  // namespace orvanta::updater
