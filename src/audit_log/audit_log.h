#pragma once
// The activity log: one small JSON file per user action in the logs folder, listed and
// deleted by day, summarised per day, and purged by age according to the retention setting
// kept in settings.json beside the entries.
//
// Everything here is synchronous and meant for the thread that runs the log commands; the
// only shared value is AppState::retention_days, which is atomic.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/file_helpers.h"
#include "util/json.h"

namespace orvanta::audit_log {

namespace fs = std::filesystem;

inline constexpr const char* kTarget = "orvanta::audit_log";
inline constexpr std::uint32_t kDefaultRetentionDays = 30;
inline constexpr const char* kSettingsFileName = "settings.json";

// What the store takes from the system: the wall clock, the conversion of an instant to local
// calendar time, and random bytes. Tests replace them to fix the time and the time zone.
struct LogEnv {
  std::function<std::chrono::system_clock::time_point()> now;
  // Local broken-down time of a second since the epoch; none when it cannot be represented.
  std::function<std::optional<std::tm>(std::time_t)> local_time;
  // Fills the buffer from the system's random source; the error text when that fails.
  std::function<Status(std::span<unsigned char>)> random_bytes;
};

// The real clock, the process's local time zone (TZ) and getrandom(2).
const LogEnv& system_log_env();

// The log store's state, built once at start-up and shared by reference with the commands.
struct AppState {
  AppState(fs::path dir, std::uint32_t retention, const LogEnv& log_env = system_log_env())
      : log_dir(std::move(dir)), retention_days(retention), env(&log_env) {}
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  const fs::path log_dir;                     // fixed for the life of the process
  std::atomic<std::uint32_t> retention_days;  // 0 = entries stay forever
  const LogEnv* env;
};

// The logs folder: "logs" inside the application's roaming folder; empty when the user has
// no home folder at all (every operation then fails with its own message).
fs::path default_log_dir();

// Start-up: ignores SIGPIPE and SIGXFSZ (see ignore_write_signals), creates the logs folder (mode 0700; a
// failure is ignored) and reads the retention from settings.json (30 when it is missing or
// not accepted, silently). Never fails.
AppState init_log_store();
// The same over a given folder and environment (tests, benchmarks).
AppState init_log_store(const fs::path& log_dir, const LogEnv& env = system_log_env());

// A write to a closed standard output must not end the process: the entry is already stored
// when its line is printed. Nor may a write past the process's file-size limit: it then fails
// with "File too large" and the file helpers remove their temporary file. Idempotent.
void ignore_write_signals();

// ---- entries ----

struct LogEntry {
  std::string id;         // UUID v4, hyphenated, lower case
  std::string timestamp;  // local "%Y-%m-%d %H:%M:%S%.3f"
  std::string action;
  std::uint64_t size = 0;

  bool operator==(const LogEntry&) const = default;
};

// The entry as an object with the keys id, timestamp, action, size.
ojson log_entry_json(const LogEntry& entry);
// Compact JSON text of the entry, without a trailing line feed; an error text when the
// entry holds text that is not UTF-8.
Result<std::string> serialize_log_entry(const LogEntry& entry);
// Strict reading of an entry file's text; none when the text is not accepted.
std::optional<LogEntry> parse_log_entry(std::string_view text);

// A file whose extension (after the last dot, which must not be the first character) is
// exactly "json".
bool is_json_file(const fs::path& path);
// The ten-byte date of a dated entry file name ("2025-03-14-<anything>.json"), else none.
std::optional<std::string> log_date_prefix(const fs::path& path);

// Stores one entry "<date>-<id>.json" and prints "<action>[ (<size> 字节)]\n" on standard
// output. Errors: "序列化日志失败: {}", "写入日志失败: {}".
Result<LogEntry> write_log_entry(const AppState& state, std::string_view action, std::uint64_t size);

// ---- queries and deletion ----

struct DailySummary {
  std::string date;
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;  // sizes of the entry files on disk

  bool operator==(const DailySummary&) const = default;
};
// [date, count, bytes]
ojson daily_summary_json(const DailySummary& row);

// The entries of the files dated `date`, newest timestamp first (stable for equal ones).
Result<std::vector<LogEntry>> load_day_entries(const fs::path& dir, std::string_view date);
// One row per date, newest date first.
Result<std::vector<DailySummary>> summarize_days(const fs::path& dir);
// Removes the files dated `date`; the number removed, or "删除日志失败: {}".
Result<std::uint64_t> delete_day_entries(const fs::path& dir, std::string_view date);

// ---- retention ----

struct LogSettings {
  std::uint32_t retention_days = kDefaultRetentionDays;

  bool operator==(const LogSettings&) const = default;
};

// {"retention_days":N}, compact, no line feed.
std::string serialize_log_settings(const LogSettings& settings);
// Strict reading of settings.json; none when the text is not accepted.
std::optional<LogSettings> parse_log_settings(std::string_view text);
// The retention kept in `dir`/settings.json, or 30.
std::uint32_t load_retention(const fs::path& dir);

// Stores the days in the state first, then writes settings.json. A failed write is logged
// as a warning "保存日志设置失败: {}" and given back as that same text.
Status save_log_settings(AppState& state, std::uint32_t days);

// Removes entry files older than `days` (0: nothing). Dated files go by their name's date
// against the local date of the cut-off instant, undated ones by their last-write time;
// settings.json always stays. Removal failures are ignored. Errors: "读取日志目录失败: {}",
// "读取目录项失败: {}".
Status purge_expired_logs(const fs::path& dir, std::uint32_t days, const LogEnv& env = system_log_env());

}  // namespace orvanta::audit_log
