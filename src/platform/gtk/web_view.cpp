// The web view: its context and settings, the navigation policy, the context menu, the web
// process, and the automation session of the end-to-end tests.
#include <filesystem>
#include <string>

#include "app/app_config.h"
#include "app/bridge.h"
#include "platform/app_dirs.h"
#include "platform/gtk/gtk_shell_private.h"
#include "platform/launcher.h"
#include "tasks/cancel.h"
#include "util/log.h"

namespace orvanta::platform::gtk {
namespace {

std::filesystem::path website_data_dir() {
  // The window's local storage must survive restarts: it lives in the application's local
  // folder, never in a shared temporary one.
  return platform::local_app_dir() / "webview";
}

std::filesystem::path website_cache_dir() {
  std::filesystem::path base = g_get_user_cache_dir();
  return base / "orvanta" / "webview";
}

// Whether the machine has a GPU the web process could composite with: a DRM render node.
// Without one, the GL the web process gets is a software rasteriser, and compositing through
// it costs that process some 150 MiB (the rasteriser's shader compiler and its buffers) and
// gains nothing over painting on the CPU directly.
bool has_gpu_render_node() {
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

}  // namespace

WebKitWebView* GtkShell::create_view() {
  std::error_code ec;
  auto data_dir = website_data_dir();
  auto cache_dir = website_cache_dir();
  WebKitWebsiteDataManager* data = nullptr;
  if (data_dir.is_absolute()) {
    if (auto s = platform::ensure_private_dir(data_dir); !s.ok()) log::warn(LOG_TARGET, "{}", s.error);
    std::filesystem::create_directories(cache_dir, ec);
    data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                           cache_dir.c_str(), nullptr);
  } else {
    // A user without a home folder: the window works, but keeps nothing.
    log::warn(LOG_TARGET, "没有可用的应用数据目录, 网页数据不会保存");
    data = webkit_website_data_manager_new_ephemeral();
  }
  WebKitWebContext* wctx = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  webkit_web_context_register_uri_scheme(wctx, "orvanta", &GtkShell::on_scheme_request, this, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(wctx);
  webkit_security_manager_register_uri_scheme_as_secure(sec, "orvanta");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, "orvanta");
  g_signal_connect(wctx, "download-started", G_CALLBACK(&GtkShell::on_download_started), this);
  if (automation_) {
    webkit_web_context_set_automation_allowed(wctx, TRUE);
    g_signal_connect(wctx, "automation-started", G_CALLBACK(&GtkShell::on_automation_started), this);
  }

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  caller_key_ = new_caller_key();
  std::string script = bridge_script(caller_key_);
  // The top frame only: no frame may learn the caller key.
  WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, us);
  webkit_user_script_unref(us);
  g_signal_connect(ucm, "script-message-with-reply-received::orvanta", G_CALLBACK(&GtkShell::on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, BRIDGE_HANDLER_NAME, nullptr);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, ctx_.window.devtools);
  webkit_settings_set_enable_html5_local_storage(settings, TRUE);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  if (!has_gpu_render_node()) {
    log::info(LOG_TARGET, "没有可用的显卡渲染节点, 网页在处理器上绘制");
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", wctx, "user-content-manager", ucm, "settings",
                                   settings, "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(ucm);
  g_object_unref(wctx);

  g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), this);
  g_signal_connect(view, "create", G_CALLBACK(&GtkShell::on_create), this);
  g_signal_connect(view, "context-menu", G_CALLBACK(&GtkShell::on_context_menu), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(&GtkShell::on_web_process_terminated), this);
  g_signal_connect(view, "button-press-event", G_CALLBACK(&GtkShell::on_button_press), this);
  g_signal_connect(view, "button-release-event", G_CALLBACK(&GtkShell::on_button_release), this);
  return view;
}

// ---- navigation and other web-view policy ------------------------------------------------

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: the default handling
  }
  try {
    decide_policy(decision, type);
  } catch (...) {
    // The decision is the last step, so nothing was decided yet: refuse.
    log_callback_failure("on_decide_policy");
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

void GtkShell::decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(req);
  std::string url = uri ? uri : "";
  bool gesture = webkit_navigation_action_is_user_gesture(action);
  Navigation nav = decide_navigation(url, gesture);
  if (nav == Navigation::Allow && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    webkit_policy_decision_use(decision);
    return;
  }
  if (nav == Navigation::OpenExternally) {
    if (auto s = platform::launcher().open_url(url); !s.ok()) log::warn(LOG_TARGET, "打开浏览器失败: {}", s.error);
  } else {
    log::debug(LOG_TARGET, "拒绝导航: {}", url);
  }
  webkit_policy_decision_ignore(decision);
}

GtkWidget* GtkShell::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean GtkShell::on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
  // Only text fields keep their editing menu; the page menu (reload, back) would lose the
  // state of a running task.
  return webkit_hit_test_result_context_is_editable(hit) ? FALSE : TRUE;
}

void GtkShell::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  guarded("on_web_process_terminated", [&] {
    log::error(LOG_TARGET, "网页进程已结束: {}", static_cast<int>(reason));
    if (!has_running_operations()) webkit_web_view_reload(view);
  });
}

// ---- automation (the end-to-end tests) ---------------------------------------------------

void GtkShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, PRODUCT_NAME);
  webkit_application_info_set_version(info, ORVANTA_VERSION_MAJOR, ORVANTA_VERSION_MINOR, ORVANTA_VERSION_PATCH);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkShell::on_automation_create_view), self);
}

WebKitWebView* GtkShell::on_automation_create_view(WebKitAutomationSession*, gpointer self) {
  return static_cast<GtkShell*>(self)->view_;
}

}  // namespace orvanta::platform::gtk
