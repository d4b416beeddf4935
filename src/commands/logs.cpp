/*
 * Lets the front end write, read, summarise and delete activity log entries and handle their
 * retention setting. The handlers share one AppState, which supplies the log folder and the
 * retention days, and leave the storage work to audit_log. Results come back as JSON, errors as
 * their text. Changing the retention also purges expired logs at once.
 */
#include "commands/logs.h"

#include <cstdint>
#include <string>

#include "util/file_helpers.h"
#include "util/log.h"

namespace orvanta {

namespace {

constexpr const char* kTarget = "orvanta::commands::logs";

using audit_log::AppState;

Outcome write_event(AppState& state, const Args& args) {
  auto action = args.get<std::string>("action");
  auto size = args.get<std::uint64_t>("size");
  return audit_log::write_log_entry(state, action, size).transform(audit_log::log_entry_json);
}

Outcome query_logs_by_date(AppState& state, const Args& args) {
  auto date = args.get<std::string>("date");
  log::debug(kTarget, "查询日志: {}", date);
  return audit_log::load_day_entries(state.log_dir, date).transform([](const auto& entries) {
    // Starts as an explicit array, so a day without entries answers [] and not null.
    ojson out = ojson::array();
    for (const auto& e : entries) out.push_back(audit_log::log_entry_json(e));
    return out;
  });
}

Outcome query_daily_summary(AppState& state, const Args&) {
  log::debug(kTarget, "查询每日汇总");
  return audit_log::summarize_days(state.log_dir).transform([](const auto& rows) {
    ojson out = ojson::array();
    for (const auto& r : rows) out.push_back(audit_log::daily_summary_json(r));
    return out;
  });
}

Outcome delete_logs_by_date(AppState& state, const Args& args) {
  auto date = args.get<std::string>("date");
  // Written before the deletion is tried, so a failed attempt leaves a trace as well.
  log::warn(kTarget, "删除日期日志: {}", date);
  return audit_log::delete_day_entries(state.log_dir, date);
}

Outcome get_app_settings(AppState& state, const Args&) {
  ojson out = ojson::object();
  // Relaxed order is enough: the number is read on its own and no other data depends on its
  // timing.
  out["log_retention_days"] = state.retention_days.load(std::memory_order_relaxed);
  out["log_dir"] = path_to_string(state.log_dir);
  return Outcome::success(std::move(out));
}

Outcome set_log_retention(AppState& state, const Args& args) {
  auto days = args.get<std::uint32_t>("days");
  log::info(kTarget, "设置日志保留天数: {}", days);
  Status saved = audit_log::save_log_settings(state, days);
  // Takes the new days directly and runs even when saving failed, so both steps are tried before
  // either result is looked at. If both fail, the save error is the one answered.
  Status purged = audit_log::purge_expired_logs(state.log_dir, days, *state.env);
  // The new retention is in force either way; a setting that will not survive a restart is
  // reported rather than passed off as saved.
  if (!saved.ok()) return saved;
  return purged;
}

}  // namespace

void register_log_commands(Registry& registry, AppState& state) {
  AppState* s = &state;
  registry.add_sync("write_event", [s](const Args& a) { return write_event(*s, a); });
  registry.add_sync("query_logs_by_date", [s](const Args& a) { return query_logs_by_date(*s, a); });
  registry.add_sync("query_daily_summary", [s](const Args& a) { return query_daily_summary(*s, a); });
  registry.add_sync("delete_logs_by_date", [s](const Args& a) { return delete_logs_by_date(*s, a); });
  registry.add_sync("get_app_settings", [s](const Args& a) { return get_app_settings(*s, a); });
  registry.add_sync("set_log_retention", [s](const Args& a) { return set_log_retention(*s, a); });
}

}  // namespace orvanta
