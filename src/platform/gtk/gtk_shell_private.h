#pragma once
// The one window-shell class and what its files share. Each file holds one concern:
// application.cpp (start-up, the window and its events, single instance), web_view.cpp (the
// view, navigation policy, context menu, web process, automation), asset_scheme.cpp (the
// asset protocol), page_bridge.cpp (the page's calls and the events to it), downloads.cpp
// (files the page saves) and tray.cpp.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/startup.h"
#include "platform/gtk/shell_ops.h"
#include "tasks/events.h"

namespace orvanta::platform::gtk {

inline constexpr const char* LOG_TARGET = "orvanta::platform::gtk";

// Logs the exception being handled; called inside a catch block. Never throws.
void log_callback_failure(const char* where) noexcept;

// Runs `body` for a GLib callback: an exception is logged and `fallback` returned, so that
// nothing unwinds through GLib's frames.
template <class R, class Body>
R guarded(const char* where, R fallback, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    log_callback_failure(where);
    return fallback;
  }
}
template <class Body>
void guarded(const char* where, Body&& body) noexcept {
  try {
    body();
  } catch (...) {
    log_callback_failure(where);
  }
}

// The runtime folder of this user's instances (the lock, the socket, the tray icon).
std::filesystem::path instance_dir();

// The view the events go to; main thread only, none while there is no window.
extern WebKitWebView* g_view;
// A large answer kept for the page's one fetch through the asset protocol (page_bridge.cpp);
// main thread only.
std::optional<std::string> take_large_answer(std::string_view id);
// The sink that delivers events to the page in g_view.
std::shared_ptr<EventSink> make_event_sink();

class MainWindow final : public WindowHandle {
 public:
  GtkWindow* window = nullptr;
  bool iconified = false;

  bool show() override;
  bool unminimize() override;
  bool set_focus() override;
  bool hide() override;
  std::optional<bool> is_visible() override;
};

class GtkShell final : public Shell, public AppHandle, public ShellOpsHost {
 public:
  // Shell
  void set_single_instance(SecondInstanceHandler h) override { second_instance_ = std::move(h); }
  void set_setup_hook(SetupHook h) override { setup_ = std::move(h); }
  void set_window_event_hook(WindowEventHook h) override { window_event_ = std::move(h); }
  void manage_state(std::shared_ptr<audit_log::AppState> state) override { state_ = std::move(state); }
  void set_invoke_handler(InvokeHandler h) override { invoke_ = std::move(h); }
  int run(AppContext context) override;

  // WindowOps
  WindowHandle* window(std::string_view label) override;
  bool request_exit(int code) override;
  [[noreturn]] void cleanup_and_exit(int code) override;

  // AppHandle
  std::optional<std::filesystem::path> resource_dir() override;
  std::optional<std::string> build_tray(const char* id, const char* tooltip, const std::vector<TrayMenuItem>& items,
                                        const AppIcon* icon) override;

  // ShellOpsHost
  GtkWindow* main_window() override { return main_.window; }
  WebKitWebView* web_view() override { return view_; }
  const GdkEventButton* last_button_press() override { return has_press_ ? &last_press_ : nullptr; }
  bool window_iconified() override { return main_.iconified; }
  bool tray_available() override { return tray_connected_; }
  void request_close() override {
    // Every close, the page's own included, passes the close hook (delete-event).
    if (main_.window) gtk_window_close(main_.window);
  }

 private:
  // application.cpp
  static void on_startup(GApplication*, gpointer self);
  static void on_activate(GApplication*, gpointer self);
  static gboolean on_second_launch(GSocketService*, GSocketConnection*, GObject*, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton*, gpointer self);
  static gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer self);
  void create_window();
  bool fallback_instance_is_secondary();

  // web_view.cpp
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self);
  WebKitWebView* create_view();
  static void decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

  // asset_scheme.cpp
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  void serve_scheme_request(WebKitURISchemeRequest* request);

  // page_bridge.cpp
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  void handle_message(JSCValue* value, const Reply& reply);
  bool own_origin() const;

  // downloads.cpp
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self);
  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer self);
  void ask_destination(WebKitDownload* download, const char* suggested);

  // tray.cpp
  static void on_tray_item(GtkMenuItem* item, gpointer self);
  static void on_tray_connection(AppIndicator*, gboolean connected, gpointer self);

  AppContext ctx_;
  GtkApplication* app_ = nullptr;
  MainWindow main_;
  WebKitWebView* view_ = nullptr;
  GdkPixbuf* icon_ = nullptr;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* tray_menu_ = nullptr;
  bool tray_connected_ = false;  // a tray host shows our icon
  GdkEventButton last_press_{};
  bool has_press_ = false;
  bool activated_ = false;
  bool automation_ = false;
  int last_width_ = 0, last_height_ = 0;
  SecondInstanceHandler second_instance_;
  SetupHook setup_;
  WindowEventHook window_event_;
  InvokeHandler invoke_;
  std::shared_ptr<audit_log::AppState> state_;
  std::string caller_key_;  // what the page bridge's messages begin with
  int lock_fd_ = -1;
  GSocketService* instance_service_ = nullptr;
};

}  // namespace orvanta::platform::gtk
