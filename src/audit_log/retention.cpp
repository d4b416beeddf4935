#include <fmt/format.h>
#include <cerrno>
#include <cstring>

#include "audit_log/audit_log.h"
#include "audit_log/log_files.h"
#include "util/fd.h"
#include "util/log.h"
#include "util/utf8.h"

namespace orvanta::audit_log {

namespace {

constexpr detail::FieldSpec kSettingsFields[] = {
    {"retention_days", detail::FieldKind::U32},
};

struct Instant {
  std::int64_t seconds;
  std::int64_t nanos;  // 0 .. 999'999'999

  bool operator<(const Instant& o) const { return seconds != o.seconds ? seconds < o.seconds : nanos < o.nanos; }
};

Instant to_instant(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto secs = floor<seconds>(t);
  return Instant{secs.time_since_epoch().count(), duration_cast<nanoseconds>(t - secs).count()};
}

}  // namespace

std::string serialize_log_settings(const LogSettings& settings) {
  ojson o = ojson::object();
  o["retention_days"] = settings.retention_days;
  return to_compact(o);
}

std::optional<LogSettings> parse_log_settings(std::string_view text) {
  auto values = detail::read_strict_record(text, kSettingsFields);
  if (!values) return std::nullopt;
  return LogSettings{static_cast<std::uint32_t>((*values)[0].number)};
}

std::uint32_t load_retention(const fs::path& dir) {
  auto bytes = read_regular_file(dir / kSettingsFileName);
  if (!bytes.ok() || !utf8::is_valid(*bytes.value)) return kDefaultRetentionDays;
  auto settings = parse_log_settings(*bytes.value);
  return settings ? settings->retention_days : kDefaultRetentionDays;
}

Status save_log_settings(AppState& state, std::uint32_t days) {
  // The new value holds for the rest of the run even when the file cannot be written.
  state.retention_days.store(days, std::memory_order_relaxed);
  Status written = state.log_dir.empty()
                       ? Status::failure("写入临时文件失败: " + std::string(std::strerror(ENOENT)))
                       : atomic_write(state.log_dir / kSettingsFileName, serialize_log_settings(LogSettings{days}));
  if (written.ok()) return written;
  log::warn(kTarget, "保存日志设置失败: {}", written.error);
  return Status::failure("保存日志设置失败: " + written.error);
}

Status purge_expired_logs(const fs::path& dir, std::uint32_t days, const LogEnv& env) {
  if (days == 0) return Status::success();

  // Exact seconds, in 64 bits: the largest retention (2^32 - 1 days) is about 3.7e14 s.
  const Instant now = to_instant(env.now());
  const Instant cutoff{now.seconds - static_cast<std::int64_t>(days) * 86400, now.nanos};
  auto tm = env.local_time(static_cast<std::time_t>(cutoff.seconds));
  // A cut-off before the calendar can be represented: nothing is old enough to go.
  if (!tm) return Status::success();
  const std::string cutoff_date =
      fmt::format("{:04}-{:02}-{:02}", static_cast<std::int64_t>(tm->tm_year) + 1900, tm->tm_mon + 1, tm->tm_mday);

  Status listed = detail::for_each_listed(dir, [&](const detail::ListedFile& f) -> Status {
    if (!detail::is_json_name(f.name) || f.name == kSettingsFileName) return Status::success();
    if (auto date = detail::dated_name(f.name)) {
      if (*date < std::string_view(cutoff_date)) (void)f.unlink();
      return Status::success();
    }
    struct ::stat st {};
    // An entry gone since the listing, or one that cannot be looked at, is left alone.
    if (!f.stat(st).ok()) return Status::success();
    if (Instant{st.st_mtim.tv_sec, st.st_mtim.tv_nsec} < cutoff) (void)f.unlink();
    return Status::success();
  });
  return listed;
}

}  // namespace orvanta::audit_log
