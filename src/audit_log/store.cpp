/*
 * Sets up the log store and writes its entries. init_log_store prepares the folder and loads the
 * retention into an AppState, which write_log_entry then uses for the folder and the environment.
 * An entry gets its id and local time, becomes one line of JSON, is written atomically and only
 * then echoed on standard output, so a printed line means a stored entry. Time and randomness come
 * through LogEnv, not from direct system calls.
 */
#include <signal.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstring>

#include "audit_log/audit_log.h"
#include "audit_log/log_files.h"
#include "platform/app_dirs.h"
#include "util/fd.h"
#include "util/random.h"

namespace orvanta::audit_log {

namespace {

std::optional<std::tm> os_local_time(std::time_t t) {
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr) return std::nullopt;
  return tm;
}

// Writes the whole line to standard output. Failures (a closed pipe, a full disk) are
// dropped: the entry is already stored.
void print_line(std::string_view line) { (void)write_all(STDOUT_FILENO, line); }

// The order is a contract: parse_log_entry picks the values by position, and a record in array
// form must list them in this order.
constexpr detail::FieldSpec kEntryFields[] = {
    {"id", detail::FieldKind::String},
    {"timestamp", detail::FieldKind::String},
    {"action", detail::FieldKind::String},
    {"size", detail::FieldKind::U64},
};

}  // namespace

const LogEnv& system_log_env() {
  // Initialised once, on the first call. tzset runs before the conversions because localtime_r is
  // not required to read TZ by itself.
  static const LogEnv env = [] {
    ::tzset();
    return LogEnv{
        [] { return std::chrono::system_clock::now(); },
        os_local_time,
        fill_random,
    };
  }();
  return env;
}

void ignore_write_signals() {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGPIPE, &sa, nullptr);
  ::sigaction(SIGXFSZ, &sa, nullptr);
}

fs::path default_log_dir() {
  fs::path base = platform::roaming_app_dir();
  if (base.empty()) return {};
  return base / "logs";
}

AppState init_log_store() {
  ignore_write_signals();
  return init_log_store(default_log_dir());
}

// The state keeps a pointer to env, so env must outlive it. With an empty path nothing is created
// or read, and the retention is the default 30 days.
AppState init_log_store(const fs::path& log_dir, const LogEnv& env) {
  if (!log_dir.empty()) (void)platform::ensure_private_dir(log_dir);
  return AppState(log_dir, log_dir.empty() ? kDefaultRetentionDays : load_retention(log_dir), env);
}

// ---- entries ----

ojson log_entry_json(const LogEntry& entry) {
  ojson o = ojson::object();
  o["id"] = entry.id;
  o["timestamp"] = entry.timestamp;
  o["action"] = entry.action;
  o["size"] = entry.size;
  return o;
}

Result<std::string> serialize_log_entry(const LogEntry& entry) {
  // Text that is not UTF-8 makes the JSON writer throw; the exception ends here as an error text.
  try {
    return Result<std::string>::success(to_compact(log_entry_json(entry)));
  } catch (const std::exception& e) {
    return Result<std::string>::failure(e.what());
  }
}

std::optional<LogEntry> parse_log_entry(std::string_view text) {
  auto values = detail::read_strict_record(text, kEntryFields);
  if (!values) return std::nullopt;
  auto& v = *values;
  return LogEntry{std::move(v[0].text), std::move(v[1].text), std::move(v[2].text), v[3].number};
}

bool is_json_file(const fs::path& path) { return detail::is_json_name(path.filename().native()); }

std::optional<std::string> log_date_prefix(const fs::path& path) {
  const std::string name = path.filename().native();
  auto date = detail::dated_name(name);
  if (!date) return std::nullopt;
  return std::string(*date);
}

namespace {

Status new_entry_id(const LogEnv& env, std::string& out) {
  uuid_t bytes;
  if (Status s = env.random_bytes(std::span<unsigned char>(bytes, sizeof bytes)); !s.ok()) return s;
  // Only the high bits are fixed and the rest stay random: 0xFF becomes 0x4F here and 0xBF in byte
  // 8.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // variant 10
  // 36 characters and the closing NUL that uuid_unparse_lower writes.
  char text[37];
  uuid_unparse_lower(bytes, text);
  out.assign(text, 36);
  return Status::success();
}

// "%Y-%m-%d %H:%M:%S%.3f" in local time.
std::optional<std::string> local_timestamp(const LogEnv& env) {
  using namespace std::chrono;
  const auto now = env.now();
  // floor rounds towards the past, which keeps the milliseconds in 0 to 999 even before the epoch:
  // -0.25 s gives second -1 and 750 ms.
  const auto secs = floor<seconds>(now);
  const auto millis = duration_cast<milliseconds>(now - secs).count();
  auto tm = env.local_time(static_cast<std::time_t>(secs.time_since_epoch().count()));
  if (!tm) return std::nullopt;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday,
                     tm->tm_hour, tm->tm_min, tm->tm_sec, millis);
}

}  // namespace

Result<LogEntry> write_log_entry(const AppState& state, std::string_view action, std::uint64_t size) {
  using R = Result<LogEntry>;
  const LogEnv& env = *state.env;
  LogEntry entry;
  if (Status id = new_entry_id(env, entry.id); !id.ok()) {
    return R::failure("写入日志失败: 无法取得随机数: " + id.error);
  }
  auto timestamp = local_timestamp(env);
  if (!timestamp) return R::failure("写入日志失败: 无法读取本地时间");
  entry.timestamp = std::move(*timestamp);
  entry.action = std::string(action);
  entry.size = size;

  auto text = serialize_log_entry(entry);
  if (!text.ok()) return R::failure("序列化日志失败: " + text.error);
  // The strict reader accepts this line feed as trailing whitespace.
  text.value->push_back('\n');

  // Joined to an empty folder, the name would be a relative path and the entry would land in the
  // working directory.
  if (state.log_dir.empty()) {
    return R::failure("写入日志失败: 写入临时文件失败: " + std::string(std::strerror(ENOENT)));
  }
  // The first ten characters of the timestamp are the date, giving "2025-03-14-<id>.json", the
  // shape dated_name recognises. The id keeps entries of the same day apart.
  const std::string name = fmt::format("{}-{}.json", entry.timestamp.substr(0, 10), entry.id);
  Status written = atomic_write(state.log_dir / name, *text.value);
  if (!written.ok()) return R::failure("写入日志失败: " + written.error);

  // A size of 0 prints the action alone, though the stored entry still holds the 0.
  if (size != 0) {
    print_line(fmt::format("{} ({} 字节)\n", entry.action, size));
  } else {
    print_line(fmt::format("{}\n", entry.action));
  }
  return R::success(std::move(entry));
}

}  // namespace orvanta::audit_log
