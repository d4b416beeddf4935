#pragma once
// The cancellation registry: one mutex over weak references to the tokens of running
// operations, in registration order. A job tests its token at its own check points.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"

namespace orvanta {

inline constexpr const char* CANCELLED_MARKER = "[CANCELLED]";
// "[CANCELLED] 用户已取消操作": the error text of a job that stopped at a cancel mark.
std::string cancelled_error();
// True when an error text means "cancelled".
bool is_cancelled_error(std::string_view text);

struct CancelToken {
  explicit CancelToken(const char* s) : scope(s) {}
  const char* scope;  // a fixed text such as "organize"
  std::atomic<bool> cancelled{false};

  bool is_cancelled() const { return cancelled.load(std::memory_order_seq_cst); }
  void cancel() { cancelled.store(true, std::memory_order_seq_cst); }
};

std::shared_ptr<CancelToken> register_operation(const char* scope);
void unregister_operation(const std::shared_ptr<CancelToken>& token);
bool has_running_operations();

// Marks every live token (no scope) or those whose scope equals `scope` byte for byte, logs
// "用户取消操作: {}" and answers {"cancelled":true,"message":"操作已取消"} in every case.
ojson cancel_running_operations(const std::optional<std::string>& scope);

// Number of entries in the registry, dead ones included (tests).
std::size_t cancel_registry_size();

}  // namespace orvanta
