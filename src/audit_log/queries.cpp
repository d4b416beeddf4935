/*
 * Answers the day list, the per-day summary and the deletion of a day, each with one fresh walk of
 * the logs folder and no cache between calls. Names are tested first, so a file is opened only
 * when its content is needed. In the two reading queries a file that cannot be used is skipped and
 * the walk goes on, whereas deletion stops at the first file it cannot remove.
 */
#include <algorithm>
#include <map>

#include "audit_log/audit_log.h"
#include "audit_log/log_files.h"
#include "util/fd.h"
#include "util/log.h"
#include "util/utf8.h"

namespace orvanta::audit_log {

namespace {

// The file's text when it can be read and is UTF-8; otherwise a warning and none.
std::optional<std::string> read_entry_text(const detail::ListedFile& f) {
  auto bytes = read_regular_file(f.dir_fd, f.c_name);
  if (!bytes.ok() || !utf8::is_valid(*bytes.value)) {
    log::warn(kTarget, "跳过无法读取的日志文件: {}", path_to_string(f.path()));
    return std::nullopt;
  }
  return std::move(bytes.value);
}

}  // namespace

ojson daily_summary_json(const DailySummary& row) { return ojson::array({row.date, row.count, row.bytes}); }

Result<std::vector<LogEntry>> load_day_entries(const fs::path& dir, std::string_view date) {
  using R = Result<std::vector<LogEntry>>;
  std::vector<LogEntry> entries;
  Status listed = detail::for_each_listed(dir, [&](const detail::ListedFile& f) -> Status {
    // A date of another length matches nothing, yet the walk still runs, so a folder that cannot
    // be listed is reported as an error rather than as an empty day.
    if (date.size() != 10) return Status::success();
    auto d = detail::dated_name(f.name);
    if (!d || *d != date) return Status::success();
    auto text = read_entry_text(f);
    if (!text) return Status::success();
    // Text that is readable but not an entry is dropped without a warning.
    if (auto entry = parse_log_entry(*text)) entries.push_back(std::move(*entry));
    return Status::success();
  });
  if (!listed.ok()) return R::failure(listed.error);
  // Comparing text is enough because the store writes fixed-width timestamps, largest unit first:
  // "2025-03-14 10:00:00.000" sorts before "2025-03-14 09:59:59.999" here.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const LogEntry& a, const LogEntry& b) { return a.timestamp > b.timestamp; });
  return R::success(std::move(entries));
}

Result<std::vector<DailySummary>> summarize_days(const fs::path& dir) {
  using R = Result<std::vector<DailySummary>>;
  // std::less<> lets find take the string_view directly, so a string is built only for a new date.
  std::map<std::string, DailySummary, std::less<>> tally;
  auto add = [&](std::string_view date, std::uint64_t bytes) {
    auto it = tally.find(date);
    if (it == tally.end()) it = tally.emplace(std::string(date), DailySummary{std::string(date), 0, 0}).first;
    it->second.count += 1;
    it->second.bytes += bytes;
  };
  Status listed = detail::for_each_listed(dir, [&](const detail::ListedFile& f) -> Status {
    if (!detail::is_json_name(f.name)) return Status::success();
    struct ::stat st {};
    // An entry gone since the listing, or one that cannot be looked at, is left out.
    if (!f.stat(st).ok()) return Status::success();
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // A dated file is counted from its name and size alone, without being opened.
    if (auto d = detail::dated_name(f.name)) {
      add(*d, size);
      return Status::success();
    }
    auto text = read_entry_text(f);
    if (!text) return Status::success();
    // settings.json passes the name test too, but as save_log_settings writes it the entry fields
    // are absent, so it drops out here.
    auto entry = parse_log_entry(*text);
    if (!entry) return Status::success();
    // A character that spans the tenth byte is left out of the key rather than cut.
    add(utf8::prefix(entry->timestamp, 10), size);
    return Status::success();
  });
  if (!listed.ok()) return R::failure(listed.error);
  std::vector<DailySummary> rows;
  rows.reserve(tally.size());
  // The map is in ascending date order, so walking it backwards puts the newest day first.
  for (auto it = tally.rbegin(); it != tally.rend(); ++it) rows.push_back(std::move(it->second));
  return R::success(std::move(rows));
}

Result<std::uint64_t> delete_day_entries(const fs::path& dir, std::string_view date) {
  using R = Result<std::uint64_t>;
  std::uint64_t removed = 0;
  Status listed = detail::for_each_listed(dir, [&](const detail::ListedFile& f) -> Status {
    if (date.size() != 10 || f.name == kSettingsFileName) return Status::success();
    auto d = detail::dated_name(f.name);
    if (!d || *d != date) return Status::success();
    // The failure ends the walk. Files removed before it stay removed, and their number is not
    // given back.
    if (Status s = f.unlink(); !s.ok()) return Status::failure("删除日志失败: " + s.error);
    ++removed;
    return Status::success();
  });
  if (!listed.ok()) return R::failure(listed.error);
  return R::success(removed);
}

}  // namespace orvanta::audit_log
