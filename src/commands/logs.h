#pragma once
// The activity-log commands: write_event, query_logs_by_date, query_daily_summary,
// delete_logs_by_date, get_app_settings and set_log_retention. All are synchronous.
#include "audit_log/audit_log.h"
#include "commands/registry.h"

namespace orvanta {

// `state` must outlive the registry.
void register_log_commands(Registry& registry, audit_log::AppState& state);

}  // namespace orvanta
