/*
 * Keeps a process-wide list of running operations and sets the cancel flag of those a request
 * selects. register_operation creates a token and lists it, and unregister_operation takes it out
 * when the job ends. Cancelling only sets flags: a job goes on until it tests its own token.
 */
#include "tasks/cancel.h"

#include <mutex>
#include <vector>

#include "util/log.h"

namespace orvanta {
namespace {

constexpr const char* kTarget = "orvanta::commands::cancel";

// The registry mutex is held only for list operations: no I/O, no events, no other lock.
struct CancelRegistry {
  std::mutex mu;
  std::vector<std::weak_ptr<CancelToken>> entries;
};

CancelRegistry& cancel_registry() {
  static CancelRegistry* r = new CancelRegistry();  // outlives every thread
  return *r;
}

}  // namespace

std::string cancelled_error() { return std::string(CANCELLED_MARKER) + " 用户已取消操作"; }

bool is_cancelled_error(std::string_view text) { return text.find(CANCELLED_MARKER) != std::string_view::npos; }

// The registry keeps only a weak reference, so the caller must hold the returned pointer for the
// whole run. Once it is dropped, the operation no longer counts as running and cannot be
// cancelled.
std::shared_ptr<CancelToken> register_operation(const char* scope) {
  auto token = std::make_shared<CancelToken>(scope);
  auto& r = cancel_registry();
  std::lock_guard lock(r.mu);
  r.entries.push_back(token);
  return token;
}

void unregister_operation(const std::shared_ptr<CancelToken>& token) {
  auto& r = cancel_registry();
  std::lock_guard lock(r.mu);
  // Rebuilding the list also sweeps out tokens that died without being unregistered: [A, dead, B]
  // without A becomes [B]. A token not in the list removes nothing else.
  std::vector<std::weak_ptr<CancelToken>> kept;
  kept.reserve(r.entries.size());
  for (auto& w : r.entries) {
    auto live = w.lock();
    if (live && live != token) kept.push_back(std::move(w));
  }
  r.entries.swap(kept);
}

bool has_running_operations() {
  auto& r = cancel_registry();
  std::lock_guard lock(r.mu);
  for (const auto& w : r.entries) {
    if (!w.expired()) return true;
  }
  return false;
}

std::size_t cancel_registry_size() {
  auto& r = cancel_registry();
  std::lock_guard lock(r.mu);
  return r.entries.size();
}

ojson cancel_running_operations(const std::optional<std::string>& scope) {
  if (scope) {
    log::info(kTarget, "用户取消操作: {}", *scope);
  } else {
    log::info(kTarget, "用户取消操作: 全部任务");
  }
  // Strong references keep the chosen tokens alive between leaving the lock and marking them.
  std::vector<std::shared_ptr<CancelToken>> marked;
  {
    auto& r = cancel_registry();
    std::lock_guard lock(r.mu);
    for (const auto& w : r.entries) {
      if (auto t = w.lock()) {
        if (!scope || *scope == t->scope) marked.push_back(std::move(t));
      }
    }
  }
  // Marked outside the lock; the last reference may then be dropped here, also outside it.
  for (auto& t : marked) t->cancel();
  ojson result = ojson::object();
  result["cancelled"] = true;
  result["message"] = "操作已取消";
  return result;
}

}  // namespace orvanta
