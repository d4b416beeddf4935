// The page bridge: the page's calls (script messages with a reply) and the events to it.
#include <fmt/format.h>
#include <malloc.h>

#include <string>
#include <unordered_map>
#include <variant>

#include "app/app_config.h"
#include "app/bridge.h"
#include "platform/gtk/gtk_shell_private.h"
#include "platform/gtk/main_queue.h"
#include "util/log.h"

namespace orvanta::platform::gtk {
namespace {

// ---- the page's calls --------------------------------------------------------------------

// Large answers waiting for the page's fetch, by id; main thread only. A folder listing of
// 100,000 files is some 20 MiB: made a script string here only to be serialised for the page,
// it stayed in the shared script context of message replies (two bytes a character for most
// non-Latin text) until that context happened to collect garbage, and the process grew by some
// 50 MiB a listing. Fetched through the asset protocol, the answer is bytes from end to end
// on this side, and its buffer goes once the page has read it.
struct PendingAnswer {
  std::string envelope;
  guint expiry = 0;
};
std::unordered_map<std::string, PendingAnswer>& pending_answers() {
  static auto* answers = new std::unordered_map<std::string, PendingAnswer>();
  return *answers;
}

// An answer the page did not fetch (it was reloaded meanwhile) is dropped after this long.
constexpr guint ANSWER_KEPT_SECONDS = 120;

gboolean drop_answer(gpointer id) {
  pending_answers().erase(*static_cast<std::string*>(id));
  ::malloc_trim(0);
  return G_SOURCE_REMOVE;
}

// Keeps `envelope` for the page (taking it only when nothing failed); the reply that tells the
// page where to fetch it.
std::string keep_large_answer(std::string& envelope) {
  std::string id = new_caller_key();
  std::string reply = large_answer_envelope(id);
  auto& slot = pending_answers()[id];
  auto* key = new std::string(id);
  slot.expiry = g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, ANSWER_KEPT_SECONDS, &drop_answer, key,
                                           [](gpointer p) { delete static_cast<std::string*>(p); });
  slot.envelope = std::move(envelope);
  return reply;
}

void return_string(WebKitScriptMessageReply* r, JSCContext* c, const std::string& text) {
  JSCValue* v = jsc_value_new_string(c, text.c_str());
  webkit_script_message_reply_return_value(r, v);
  g_object_unref(v);
}

class WebReplySink final : public ReplySink {
 public:
  WebReplySink(WebKitScriptMessageReply* reply, JSCContext* ctx)
      : reply_(webkit_script_message_reply_ref(reply)), ctx_(JSC_CONTEXT(g_object_ref(ctx))) {}
  ~WebReplySink() override {
    WebKitScriptMessageReply* r = reply_;
    JSCContext* c = ctx_;
    MainQueue::get().push([r, c] {
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    });
  }
  void answer(bool ok, std::string json_text) override {
    std::string envelope = reply_envelope(ok, json_text);
    WebKitScriptMessageReply* r = webkit_script_message_reply_ref(reply_);
    JSCContext* c = JSC_CONTEXT(g_object_ref(ctx_));
    MainQueue::get().push([r, c, envelope = std::move(envelope)]() mutable {
      std::string large;
      if (envelope.size() >= LARGE_ANSWER_SIZE) {
        guarded("keep_large_answer", [&] { large = keep_large_answer(envelope); });
      }
      // An answer that could not be kept goes the direct way.
      return_string(r, c, large.empty() ? envelope : large);
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    });
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* ctx_;
};

// ---- events to the page ------------------------------------------------------------------

class WebEventSink final : public EventSink {
 public:
  void emit(std::string_view event, const std::string& payload_json) override {
    MainQueue::get().push([n = std::string(event), p = payload_json] {
      if (g_view == nullptr) return;
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&b, "{sv}", "n", g_variant_new_string(n.c_str()));
      g_variant_builder_add(&b, "{sv}", "p", g_variant_new_string(p.c_str()));
      webkit_web_view_call_async_javascript_function(g_view, EVENT_DELIVERY_BODY, -1, g_variant_builder_end(&b),
                                                     nullptr, nullptr, nullptr, nullptr, nullptr);
    });
  }
};

// A call whose handling failed is answered with the registry's text for a failed body: through
// its Reply when it has one (unless that has answered already), else straight to the page.
void answer_failure(const Reply* r, WebKitScriptMessageReply* reply, const char* what) noexcept {
  try {
    std::string text = fmt::format("任务执行异常: {}", what);
    if (r == nullptr) {
      webkit_script_message_reply_return_error_message(reply, text.c_str());
    } else if (!r->answered()) {
      r->error(text);
    }
  } catch (...) {
    if (r == nullptr) webkit_script_message_reply_return_error_message(reply, "任务执行异常");
  }
}

}  // namespace

WebKitWebView* g_view = nullptr;

std::optional<std::string> take_large_answer(std::string_view id) {
  auto& answers = pending_answers();
  auto it = answers.find(std::string(id));
  if (it == answers.end()) return std::nullopt;
  std::string envelope = std::move(it->second.envelope);
  g_source_remove(it->second.expiry);
  answers.erase(it);
  return envelope;
}

std::shared_ptr<EventSink> make_event_sink() { return std::make_shared<WebEventSink>(); }

// ---- the command bridge ------------------------------------------------------------------

bool GtkShell::own_origin() const {
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  return uri != nullptr && is_app_url(uri);
}

gboolean GtkShell::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                              gpointer self) {
  Reply r;
  bool bound = false;  // r answers through the page's reply
  try {
    r = Reply(std::make_shared<WebReplySink>(reply, jsc_value_get_context(value)));
    bound = true;
    static_cast<GtkShell*>(self)->handle_message(value, r);
  } catch (const std::exception& e) {
    log_callback_failure("on_message");
    answer_failure(bound ? &r : nullptr, reply, e.what());
  } catch (...) {
    log_callback_failure("on_message");
    answer_failure(bound ? &r : nullptr, reply, "未知异常");
  }
  return TRUE;
}

void GtkShell::handle_message(JSCValue* value, const Reply& r) {
  if (!own_origin()) {
    r.error("IPC calls are accepted only from the application's own pages");
    return;
  }
  if (!jsc_value_is_string(value)) {
    r.error("invalid IPC message: not a string");
    return;
  }
  gchar* raw = jsc_value_to_string(value);
  std::string text = raw ? raw : "";
  g_free(raw);
  if (!from_top_frame(text, caller_key_)) {
    // The handler is reachable from every frame of the page; only the top frame's bridge
    // holds the key.
    log::warn(LOG_TARGET, "拒绝调用: 不是来自应用的顶层页面");
    r.error("IPC calls are accepted only from the application's own pages");
    return;
  }
  auto parsed = parse_bridge_call(std::string_view(text).substr(caller_key_.size()));
  if (!parsed.ok()) {
    r.error(parsed.error);
    return;
  }
  auto& call = *parsed.value;
  if (is_shell_operation(call.command)) {
    if (auto allowed = check_shell_call(call.command, MAIN_WINDOW_LABEL, own_origin()); !allowed.ok()) {
      r.error(allowed.error);
      return;
    }
    run_shell_operation(*this, call.command, call.args, r);
    return;
  }
  if (!invoke_) {
    r.error(fmt::format("Command {} not found", call.command));
    return;
  }
  Request req;
  req.command = std::move(call.command);
  req.args = std::move(call.args);
  req.reply = r;
  invoke_(std::move(req));
}

}  // namespace orvanta::platform::gtk
