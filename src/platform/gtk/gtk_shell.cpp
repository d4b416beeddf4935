/*
 * Runs the application's single window on GTK and WebKitGTK, and links the page in it to the rest
 * of the program. run() settles which process is the first instance and enters the GApplication
 * loop; startup then builds the window and the web view, installs the event sink and calls the
 * setup hook, and activation shows the window. Calls from the page arrive in on_message and go to
 * a shell operation or to the invoke handler, while replies and events travel back through
 * MainQueue, because WebKit objects are touched on the main thread. Destroying the window clears
 * the shared view pointers, which later code tests before use.
 */
#include "platform/gtk/gtk_shell.h"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
// Xlib's Status macro would turn orvanta::Status in the headers below into int.
#undef Status
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/app_config.h"
#include "app/bridge.h"
#include "app/dialog_seam.h"
#include "platform/app_dirs.h"
#include "platform/gtk/main_queue.h"
#include "platform/gtk/shell_ops.h"
#include "platform/launcher.h"
#include "platform/process.h"
#include "tasks/cancel.h"
#include "tasks/events.h"
#include "util/log.h"

namespace orvanta::platform::gtk {
namespace {
constexpr const char* LOG_TARGET = "orvanta::platform::gtk";

std::filesystem::path website_data_dir() {
  // The window's local storage must survive restarts: it lives in the application's local
  // folder, never in a shared temporary one.
  return platform::local_app_dir() / "webview";
}

// Kept apart from the data folder, so the cache can be deleted without losing the page's local
// storage.
std::filesystem::path website_cache_dir() {
  std::filesystem::path base = g_get_user_cache_dir();
  return base / "orvanta" / "webview";
}

// ---- the page's calls --------------------------------------------------------------------

class WebReplySink final : public ReplySink {
 public:
  // Takes its own references to the reply and the context, because a command may answer long after
  // the message handler has returned.
  WebReplySink(WebKitScriptMessageReply* reply, JSCContext* ctx)
      : reply_(webkit_script_message_reply_ref(reply)), ctx_(JSC_CONTEXT(g_object_ref(ctx))) {}
  ~WebReplySink() override {
    // The pointers are copied into locals because the sink no longer exists when the queued
    // closure runs. The last references are dropped through the queue since a sink may be
    // destroyed on a worker thread.
    WebKitScriptMessageReply* r = reply_;
    JSCContext* c = ctx_;
    MainQueue::get().push([r, c] {
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    });
  }
  void answer(bool ok, std::string json_text) override {
    // The envelope is built on the calling thread; just the WebKit calls wait for the main thread.
    std::string envelope = reply_envelope(ok, json_text);
    // The closure gets references of its own, so it stays valid even if the sink is destroyed
    // before the queue reaches it. They are released at the end of the closure.
    WebKitScriptMessageReply* r = webkit_script_message_reply_ref(reply_);
    JSCContext* c = JSC_CONTEXT(g_object_ref(ctx_));
    MainQueue::get().push([r, c, envelope = std::move(envelope)] {
      // The page receives the envelope as a JavaScript string holding JSON, not as an object.
      JSCValue* v = jsc_value_new_string(c, envelope.c_str());
      webkit_script_message_reply_return_value(r, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    });
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* ctx_;
};

class GtkShell;

// ---- events to the page ------------------------------------------------------------------

WebKitWebView* g_view = nullptr;  // main thread only

class WebEventSink final : public EventSink {
 public:
  void emit(std::string_view event, const std::string& payload_json) override {
    // Both texts are copied, since the caller's view and string may be gone when the closure runs.
    MainQueue::get().push([n = std::string(event), p = payload_json] {
      // The window can be destroyed between the push and this point; the event is then dropped.
      if (g_view == nullptr) return;
      GVariantBuilder b;
      // The dictionary keys become the argument names of the called function, so
      // EVENT_DELIVERY_BODY sees the event name as n and the JSON text as p. The -1 says that the
      // body is null-terminated.
      g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&b, "{sv}", "n", g_variant_new_string(n.c_str()));
      g_variant_builder_add(&b, "{sv}", "p", g_variant_new_string(p.c_str()));
      webkit_web_view_call_async_javascript_function(g_view, EVENT_DELIVERY_BODY, -1, g_variant_builder_end(&b),
                                                     nullptr, nullptr, nullptr, nullptr, nullptr);
    });
  }
};

// ---- the window --------------------------------------------------------------------------

class MainWindow final : public WindowHandle {
 public:
  // Null until create_window runs and again after on_destroy. The operations below test it and
  // report failure instead of handing GTK a dead widget.
  GtkWindow* window = nullptr;
  // Kept up to date by on_window_state, not by the calls in this class.
  bool iconified = false;

  bool show() override {
    if (!window) return false;
    gtk_widget_show(GTK_WIDGET(window));
    return true;
  }
  bool unminimize() override {
    if (!window) return false;
    gtk_window_deiconify(window);
    return true;
  }
  bool set_focus() override {
    if (!window) return false;
    // GDK_CURRENT_TIME is 0, and a window manager that guards against focus stealing may ignore a
    // request without a real time. On X11 the server is therefore asked for its present time.
    guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
    // The GdkWindow is null until the widget is realized, and it is no X11 window under Wayland.
    // In both cases the default time stays.
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window));
    if (gw && GDK_IS_X11_WINDOW(gw)) time = gdk_x11_get_server_time(gw);
#endif
    gtk_window_present_with_time(window, time);
    return true;
  }
  bool hide() override {
    if (!window) return false;
    gtk_widget_hide(GTK_WIDGET(window));
    return true;
  }
  std::optional<bool> is_visible() override {
    // No value means that there is no window, which differs from false, a window that exists but
    // is hidden.
    if (!window) return std::nullopt;
    return gtk_widget_get_visible(GTK_WIDGET(window)) != FALSE;
  }
};

// Its address is the user data of the signal handlers and of the scheme callback, so the object
// must stay at one place and outlive the main loop. The static handlers cast that pointer back to
// reach the members.
class GtkShell final : public Shell, public AppHandle, public ShellOpsHost {
 public:
  // Shell
  void add_dialogs() override {
    // Open/save/message dialogs are shell operations (shell_ops.cpp); the page's own alert and
    // confirm are shown as GTK message boxes by the web view's default script-dialog handler.
  }
  // The setters only store their argument. The setup hook is read during startup, inside run(), so
  // it has to be set before run() is called.
  void set_single_instance(SecondInstanceHandler h) override { second_instance_ = std::move(h); }
  void set_setup_hook(SetupHook h) override { setup_ = std::move(h); }
  void set_window_event_hook(WindowEventHook h) override { window_event_ = std::move(h); }
  void manage_state(std::shared_ptr<audit_log::AppState> state) override { state_ = std::move(state); }
  void set_invoke_handler(InvokeHandler h) override { invoke_ = std::move(h); }
  int run(AppContext context) override;

  // WindowOps
  WindowHandle* window(std::string_view label) override {
    // Null is also the answer for the right label once the window is destroyed, so callers must
    // test the result each time.
    if (label != MAIN_WINDOW_LABEL || main_.window == nullptr) return nullptr;
    return &main_;
  }
  bool request_exit(int /*code*/) override {
    if (app_ == nullptr) return false;
    // Destroying the window does not emit delete-event, so the close hook cannot hold up the exit.
    // on_destroy clears the pointers before the loop is told to stop.
    if (main_.window) gtk_widget_destroy(GTK_WIDGET(main_.window));
    g_application_quit(G_APPLICATION(app_));
    return true;
  }
  [[noreturn]] void cleanup_and_exit(int code) override {
    // _Exit runs no destructors and no atexit handlers and need not flush stdio, so the log and
    // the open C streams are written out first.
    log::flush();
    std::fflush(nullptr);
    std::_Exit(code);
  }

  // AppHandle
  std::optional<std::filesystem::path> resource_dir() override {
    auto exe = platform::executable_path();
    if (!exe) return std::nullopt;
    return exe->parent_path();
  }
  std::optional<std::string> build_tray(const char* id, const char* tooltip, const std::vector<TrayMenuItem>& items,
                                        const AppIcon* icon) override;

  // ShellOpsHost
  GtkWindow* main_window() override { return main_.window; }
  WebKitWebView* web_view() override { return view_; }
  // The pointer leads to a member that the next press overwrites. It is null when no button is
  // held, so a caller should use it at once and not keep it.
  const GdkEventButton* last_button_press() override { return has_press_ ? &last_press_ : nullptr; }
  bool window_iconified() override { return main_.iconified; }
  bool tray_available() override { return tray_connected_; }
  void request_close() override {
    // Every close, the page's own included, passes the close hook (delete-event).
    if (main_.window) gtk_window_close(main_.window);
  }

 private:
  static void on_startup(GApplication*, gpointer self);
  static void on_activate(GApplication*, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton*, gpointer self);
  static gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer self);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self);
  static void on_tray_item(GtkMenuItem* item, gpointer self);
  static void on_tray_connection(AppIndicator*, gboolean connected, gpointer self);
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self);
  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer self);

  void create_window();
  WebKitWebView* create_view();
  // Judged by the address the view shows at the moment of the call. With no view, or nothing
  // loaded yet, the answer is false.
  bool own_origin() const {
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    return uri != nullptr && is_app_url(uri);
  }
  bool fallback_instance_is_secondary();

  // Filled first in run(), because the window settings, the icon, the assets and the CSP are read
  // from it later by the handlers.
  AppContext ctx_;
  GtkApplication* app_ = nullptr;
  MainWindow main_;
  WebKitWebView* view_ = nullptr;
  // Our own copy of the icon's pixels, made in create_window and also written to the tray icon
  // file. Null when the context has no icon.
  GdkPixbuf* icon_ = nullptr;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* tray_menu_ = nullptr;
  bool tray_connected_ = false;  // a tray host shows our icon
  // Meaningful only while has_press_ is true.
  GdkEventButton last_press_{};
  bool has_press_ = false;
  // Tells the activation of the launch itself from those caused by later launches.
  bool activated_ = false;
  bool automation_ = false;
  // The last size seen, in GTK's logical units before scaling; on_configure uses it to tell a
  // resize from a move.
  int last_width_ = 0, last_height_ = 0;
  SecondInstanceHandler second_instance_;
  SetupHook setup_;
  WindowEventHook window_event_;
  InvokeHandler invoke_;
  std::shared_ptr<audit_log::AppState> state_;
  // Stays open while the process lives: closing it would release the lock and let another launch
  // become the first instance.
  int lock_fd_ = -1;
  // Stays null when a session bus is found, since GApplication then handles second launches
  // itself.
  GSocketService* instance_service_ = nullptr;
};

// ---- single instance without a session bus ----------------------------------------------

std::filesystem::path instance_dir() { return std::filesystem::path(g_get_user_runtime_dir()) / "orvanta"; }

// Without a session bus GApplication cannot tell a second launch from the first, so a lock
// file decides which process is the first and a local socket carries the launch over.
bool GtkShell::fallback_instance_is_secondary() {
  // The error code keeps create_directories from throwing. If the folder cannot be made, the open
  // below fails and the process runs as a first instance.
  std::error_code ec;
  auto dir = instance_dir();
  std::filesystem::create_directories(dir, ec);
  ::chmod(dir.c_str(), 0700);
  auto lock_path = dir / "instance.lock";
  auto socket_path = dir / "instance.sock";
  // A flock belongs to the open file description, which child processes would share. O_CLOEXEC
  // keeps a started program from holding the lock after this process has ended.
  lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd_ < 0) return false;  // no lock: run as the first instance
  // LOCK_NB makes the call return at once instead of waiting for the first instance to end.
  if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    GSocketClient* client = g_socket_client_new();
    GSocketAddress* addr = g_unix_socket_address_new(socket_path.c_str());
    // The connection can fail, for example when the first instance holds the lock but does not
    // listen yet. This launch then ends all the same, without bringing the window forward.
    GSocketConnection* conn =
        g_socket_client_connect(client, G_SOCKET_CONNECTABLE(addr), nullptr, nullptr);
    if (conn) {
      GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(conn));
      // The 9 bytes are the eight letters of "activate" and the newline. The receiving handler
      // does not read them: the connection itself is the signal.
      g_output_stream_write_all(out, "activate\n", 9, nullptr, nullptr, nullptr);
      g_io_stream_close(G_IO_STREAM(conn), nullptr, nullptr);
      g_object_unref(conn);
    }
    g_object_unref(addr);
    g_object_unref(client);
    return true;
  }
  ::unlink(socket_path.c_str());
  // The old socket file was removed first because binding to an existing path fails with "address
  // in use". We hold the lock here, so the file was left by an earlier run and not by a live first
  // instance.
  instance_service_ = g_socket_service_new();
  GSocketAddress* addr = g_unix_socket_address_new(socket_path.c_str());
  if (g_socket_listener_add_address(G_SOCKET_LISTENER(instance_service_), addr, G_SOCKET_TYPE_STREAM,
                                    G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, nullptr)) {
    g_signal_connect(instance_service_, "incoming",
                     G_CALLBACK(+[](GSocketService*, GSocketConnection*, GObject*, gpointer self) -> gboolean {
                       // Nothing about the second launch is carried over, so the hook gets empty
                       // arguments, as it does from on_activate. Returning TRUE ends the handling
                       // of the connection.
                       auto* s = static_cast<GtkShell*>(self);
                       if (s->second_instance_) s->second_instance_(*s, {}, {});
                       return TRUE;
                     }),
                     this);
    g_socket_service_start(instance_service_);
  }
  g_object_unref(addr);
  return false;
}

// ---- run ---------------------------------------------------------------------------------

int GtkShell::run(AppContext context) {
  // The context is stored before anything else, since the startup handler reads it as soon as the
  // loop starts.
  ctx_ = std::move(context);
  automation_ = platform::automation_requested();

  GApplicationFlags flags = G_APPLICATION_DEFAULT_FLAGS;
  // The bus is looked for before the application object is made, because the answer decides the
  // flags it is created with.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) {
    // A second launch leaves here, before any window or application object exists, and reports
    // success.
    if (fallback_instance_is_secondary()) return 0;
    // The lock has already made this process the first one, so GApplication is told not to look
    // for others.
    flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  } else {
    // The connection was needed only for the test; GApplication gets its own reference to the bus.
    g_object_unref(bus);
  }

  app_ = gtk_application_new(APP_IDENTIFIER, flags);
  g_signal_connect(app_, "startup", G_CALLBACK(&GtkShell::on_startup), this);
  g_signal_connect(app_, "activate", G_CALLBACK(&GtkShell::on_activate), this);
  // The command line is not read: a second launch only brings the first window forward.
  char prog[] = "orvanta";
  char* argv[] = {prog, nullptr};
  // Blocks until request_exit quits the application or its last window is gone. In a second launch
  // with a session bus it passes the activation to the first process and returns.
  int status = g_application_run(G_APPLICATION(app_), 1, argv);
  // Worker threads may still emit events after the loop has ended, so the sink is removed before
  // the view pointer and the application go.
  set_event_sink(nullptr);
  g_view = nullptr;
  g_object_unref(app_);
  app_ = nullptr;
  return status;
}

void GtkShell::on_startup(GApplication*, gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  // The order matters: the setup hook receives the shell and may ask for its window, and events it
  // emits need the sink. Both therefore exist before the hook runs.
  s->create_window();
  set_event_sink(std::make_shared<WebEventSink>());
  if (s->setup_) {
    // The hook returns an error text on failure and no value on success. A failed setup ends the
    // process here, before the window is shown.
    if (auto err = s->setup_(*s)) {
      std::fprintf(stderr, "error while running the application: error encountered during setup hook: %s\n",
                   err->c_str());
      std::abort();
    }
  }
}

void GtkShell::on_activate(GApplication*, gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  if (!s->activated_) {
    // The first activation belongs to this launch and only shows the window. The second-instance
    // hook is kept for the later ones.
    s->activated_ = true;
    if (s->main_.window) {
      gtk_widget_show_all(GTK_WIDGET(s->main_.window));
      s->main_.set_focus();  // visible and focused at creation
    }
    return;
  }
  // A second launch.
  if (s->second_instance_) s->second_instance_(*s, {}, {});
}

void GtkShell::create_window() {
  const WindowConfig& wc = ctx_.window;
  GtkWidget* w = gtk_application_window_new(app_);
  main_.window = GTK_WINDOW(w);
  gtk_window_set_title(main_.window, wc.title.c_str());
  gtk_window_set_default_size(main_.window, wc.width, wc.height);
  // Only the minimum size is filled in, and GDK_HINT_MIN_SIZE makes GTK ignore the other, zeroed
  // fields.
  GdkGeometry geo{};
  geo.min_width = wc.min_width;
  geo.min_height = wc.min_height;
  gtk_window_set_geometry_hints(main_.window, nullptr, &geo, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(main_.window, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(main_.window, wc.resizable);
  if (!wc.decorations) {
    // An empty title bar keeps the client-side shadow and resize edges without a visible bar;
    // gtk_window_set_decorated(FALSE) would lose both.
    GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    // A width of -1 leaves the width to GTK, while the height is asked to be 0.
    gtk_widget_set_size_request(bar, -1, 0);
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "box { min-height: 0; padding: 0; margin: 0; border: 0; }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(bar), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The style context holds its own reference to the provider, so ours can go.
    g_object_unref(css);
    gtk_window_set_titlebar(main_.window, bar);
  }
  if (!ctx_.icon.rgba.empty()) {
    // Each pixel takes 4 bytes (RGBA, 8 bits each), so a row is width * 4 long: 128 bytes for an
    // icon 32 pixels wide.
    GdkPixbuf* wrapped = gdk_pixbuf_new_from_data(ctx_.icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, ctx_.icon.width,
                                                  ctx_.icon.height, ctx_.icon.width * 4, nullptr, nullptr);
    // The wrapped pixbuf only points into ctx_.icon and owns nothing. The copy has its own memory
    // and stays valid whatever happens to the context.
    icon_ = gdk_pixbuf_copy(wrapped);
    g_object_unref(wrapped);
    gtk_window_set_default_icon(icon_);
    gtk_window_set_icon(main_.window, icon_);
  }

  g_signal_connect(w, "delete-event", G_CALLBACK(&GtkShell::on_delete), this);
  g_signal_connect(w, "destroy", G_CALLBACK(&GtkShell::on_destroy), this);
  g_signal_connect(w, "window-state-event", G_CALLBACK(&GtkShell::on_window_state), this);
  g_signal_connect(w, "configure-event", G_CALLBACK(&GtkShell::on_configure), this);

  // g_view is the same view as view_, kept apart for WebEventSink, which has no shell pointer. The
  // two are set together here and cleared together in on_destroy.
  view_ = create_view();
  g_view = view_;
  gtk_container_add(GTK_CONTAINER(w), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  // Loading comes last: by now the scheme, the bridge script and the signal handlers are in place,
  // so the first page already finds them.
  webkit_web_view_load_uri(view_, APP_URL);
}

WebKitWebView* GtkShell::create_view() {
  std::error_code ec;
  auto data_dir = website_data_dir();
  auto cache_dir = website_cache_dir();
  WebKitWebsiteDataManager* data = nullptr;
  if (data_dir.is_absolute()) {
    // A failure here is only logged. The data manager is created for the folder anyway, so the
    // window still opens.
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
  // The web context keeps the data manager alive from here on.
  g_object_unref(data);

  // The scheme name has to match the one in APP_URL, or the page would not reach
  // on_scheme_request. The null argument means that WebKit does not free the shell.
  webkit_web_context_register_uri_scheme(wctx, "orvanta", &GtkShell::on_scheme_request, this, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(wctx);
  // A secure scheme is treated like https, so the page may use features reserved for secure
  // contexts. The CORS entry lets cross-origin requests be made to the scheme under the usual
  // header checks.
  webkit_security_manager_register_uri_scheme_as_secure(sec, "orvanta");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, "orvanta");
  g_signal_connect(wctx, "download-started", G_CALLBACK(&GtkShell::on_download_started), this);
  // Automation is allowed on the context and also marked on the view below; a driver needs both to
  // control the window.
  if (automation_) {
    webkit_web_context_set_automation_allowed(wctx, TRUE);
    g_signal_connect(wctx, "automation-started", G_CALLBACK(&GtkShell::on_automation_started), this);
  }

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  std::string script(bridge_script());
  // Injected at document start, the bridge is there before the page's own scripts run. Frames
  // inside the page do not get it.
  WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, us);
  webkit_user_script_unref(us);
  // The detail after "::" must equal BRIDGE_HANDLER_NAME, or messages would not reach on_message.
  // The signal is connected before the handler is registered, so no message can slip in between.
  g_signal_connect(ucm, "script-message-with-reply-received::orvanta", G_CALLBACK(&GtkShell::on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, BRIDGE_HANDLER_NAME, nullptr);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, ctx_.window.devtools);
  webkit_settings_set_enable_html5_local_storage(settings, TRUE);
  webkit_settings_set_enable_javascript(settings, TRUE);
  // A script may open a window only as the result of a user action; on_decide_policy then decides
  // what becomes of it.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);

  // The context, the content manager and the automation flag can be given only at construction, so
  // g_object_new is used and no setter could add them later.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", wctx, "user-content-manager", ucm,
                                            "settings", settings, "is-controlled-by-automation",
                                            automation_ ? TRUE : FALSE, nullptr));
  // The view holds its own references to all three, so they live as long as it does.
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

// ---- window events -----------------------------------------------------------------------

gboolean GtkShell::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  // TRUE stops GTK's default, so the window stays and the hook decides what happens to it. FALSE,
  // also the answer when no hook is set, lets GTK destroy the window and leads to on_destroy.
  auto* s = static_cast<GtkShell*>(self);
  if (s->window_event_ && s->window_event_(*s, WindowEvent::CloseRequested)) return TRUE;
  return FALSE;
}

void GtkShell::on_destroy(GtkWidget*, gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  // The widgets are going away, so every pointer to them is cleared. From here window() returns
  // null, own_origin() is false and queued events are dropped.
  s->main_.window = nullptr;
  s->view_ = nullptr;
  g_view = nullptr;
}

gboolean GtkShell::on_window_state(GtkWidget*, GdkEventWindowState* ev, gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  // The mask picks out one bit of the state, so changes such as maximizing leave the flag as it
  // was.
  s->main_.iconified = (ev->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return FALSE;
}

gboolean GtkShell::on_configure(GtkWidget* w, GdkEventConfigure* ev, gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  // configure-event comes for moves too, and comparing with the last size keeps those from being
  // reported as resizes.
  if (ev->width != s->last_width_ || ev->height != s->last_height_) {
    s->last_width_ = ev->width;
    s->last_height_ = ev->height;
    // GTK gives logical units and the page is sent device pixels: 1200 x 800 at scale 2 is
    // reported as 2400 x 1600.
    int scale = gtk_widget_get_scale_factor(w);
    emit_event("window:resized", ojson{{"width", ev->width * scale}, {"height", ev->height * scale}});
  }
  return FALSE;
}

gboolean GtkShell::on_button_press(GtkWidget*, GdkEventButton* ev, gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  // The event belongs to GTK and is gone after the handler, so it is copied for
  // last_button_press(). FALSE lets the web view still handle the click.
  s->last_press_ = *ev;
  s->has_press_ = true;
  return FALSE;
}

gboolean GtkShell::on_button_release(GtkWidget*, GdkEventButton*, gpointer self) {
  // With the button up the stored press no longer counts, and last_button_press() returns null
  // again.
  static_cast<GtkShell*>(self)->has_press_ = false;
  return FALSE;
}

// ---- the asset protocol ------------------------------------------------------------------

void GtkShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // The address is checked before the assets are used, and a missing asset set gets the same
  // not-found answer. Each early exit finishes the request once and then returns.
  if (uri == nullptr || !is_app_url(uri) || s->ctx_.assets == nullptr) {
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found: %s", uri ? uri : "");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  auto result = serve_asset(*s->ctx_.assets, path ? path : "", s->ctx_.csp);
  if (!result.ok()) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, result.error.c_str());
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  auto& answer = *result.value;
  // The body moves to the heap because the view reads it after this handler has returned. The free
  // function gets the string itself as its argument, not the character pointer, and deletes it
  // with the last reference to the bytes.
  auto* body = new std::string(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  // The response property takes the type without parameters, while the header below keeps them.
  // "text/html; charset=utf-8" gives "text/html" here, and a type without a semicolon stays whole.
  std::string base_type = answer.mime.substr(0, answer.mime.find(';'));
  webkit_uri_scheme_response_set_content_type(response, base_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", answer.mime.c_str());
  // The policy header is sent only for answers that carry one.
  if (answer.csp) soup_message_headers_append(headers, "Content-Security-Policy", answer.csp->c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Our references can go at once: the response keeps the stream and the stream keeps the bytes
  // until the view has read them.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// ---- the command bridge ------------------------------------------------------------------

gboolean GtkShell::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                              gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  // The sink is made before the checks so that each refusal below can be answered through it. The
  // handler returns TRUE in every case, which tells WebKit that the reply is taken care of, now or
  // later.
  auto sink = std::make_shared<WebReplySink>(reply, jsc_value_get_context(value));
  Reply r(sink);
  // The origin is tested before the message is looked at, so a foreign page's text is not even
  // parsed.
  if (!s->own_origin()) {
    r.error("IPC calls are accepted only from the application's own pages");
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    r.error("invalid IPC message: not a string");
    return TRUE;
  }
  gchar* text = jsc_value_to_string(value);
  auto parsed = parse_bridge_call(text ? text : "");
  // The text is our own allocation and is freed before the result is tested, so both outcomes
  // release it.
  g_free(text);
  if (!parsed.ok()) {
    r.error(parsed.error);
    return TRUE;
  }
  auto& call = *parsed.value;
  // Shell operations are recognized before the invoke handler is asked, so a command of the same
  // name there would not be reached. They also have to pass check_shell_call, which gets the
  // window label and the origin.
  if (is_shell_operation(call.command)) {
    if (auto allowed = check_shell_call(call.command, MAIN_WINDOW_LABEL, s->own_origin()); !allowed.ok()) {
      r.error(allowed.error);
      return TRUE;
    }
    run_shell_operation(*s, call.command, call.args, r);
    return TRUE;
  }
  if (!s->invoke_) {
    r.error(fmt::format("Command {} not found", call.command));
    return TRUE;
  }
  Request req;
  // The command and its arguments are moved out, so call must not be read below this point.
  req.command = std::move(call.command);
  req.args = std::move(call.args);
  // The request carries its own copy of the reply, which keeps the sink alive when the command
  // answers after this handler has returned.
  req.reply = r;
  s->invoke_(std::move(req));
  return TRUE;
}

// ---- navigation and other web-view policy ------------------------------------------------

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: the default handling
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(req);
  std::string url = uri ? uri : "";
  bool gesture = webkit_navigation_action_is_user_gesture(action);
  Navigation nav = decide_navigation(url, gesture);
  // Allow counts only for navigation inside the view. A new window falls through and is ignored
  // even when its address is allowed, since this shell has one window.
  if (nav == Navigation::Allow && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  if (nav == Navigation::OpenExternally) {
    // The link goes to the system's launcher, and the decision is still ignored below so that the
    // page in the window stays where it is. A launcher failure is only logged.
    if (auto s = platform::launcher().open_url(url); !s.ok()) log::warn(LOG_TARGET, "打开浏览器失败: {}", s.error);
  } else {
    log::debug(LOG_TARGET, "拒绝导航: {}", url);
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Null tells WebKit that no new view is made, so window.open in the page yields no window.
GtkWidget* GtkShell::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean GtkShell::on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit,
                                   gpointer) {
  // Only text fields keep their editing menu; the page menu (reload, back) would lose the
  // state of a running task.
  return webkit_hit_test_result_context_is_editable(hit) ? FALSE : TRUE;
}

void GtkShell::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                         gpointer) {
  log::error(LOG_TARGET, "网页进程已结束: {}", static_cast<int>(reason));
  // The reload starts the page afresh in a new web process. It is skipped while operations are
  // running.
  if (!has_running_operations()) webkit_web_view_reload(view);
}

void GtkShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, PRODUCT_NAME);
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The session asks for a view through this signal, and the handler needs the shell to find it.
  g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkShell::on_automation_create_view), self);
}

WebKitWebView* GtkShell::on_automation_create_view(WebKitAutomationSession*, gpointer self) {
  // The driver gets the application's existing view, not a new one. That works because create_view
  // marked it as controlled by automation.
  return static_cast<GtkShell*>(self)->view_;
}

namespace {
// Takes over the reference that on_decide_destination added. It must be called exactly once per
// download, with no target meaning that the user cancelled.
void finish_download(WebKitDownload* d, const std::optional<std::string>& target) {
  if (target) {
    // The dialog asked before replacing an existing file.
    webkit_download_set_allow_overwrite(d, TRUE);
    webkit_download_set_destination(d, target->c_str());
    log::info(LOG_TARGET, "保存下载: {}", *target);
  } else {
    webkit_download_cancel(d);
  }
  // The reference goes last, because the calls above still use the download.
  g_object_unref(d);
}
}  // namespace

void GtkShell::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
  // Each download gets its own connection, and the shell is passed on so that the handler can find
  // the window for the dialog.
  g_signal_connect(download, "decide-destination", G_CALLBACK(&GtkShell::on_decide_destination), self);
}

// A file the page saves (the log text) goes where the user says in the native save dialog;
// the download waits for the answer and is cancelled when the dialog is.
gboolean GtkShell::on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  const char* dl = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  // The special folder is null when the user has none configured, and the home folder takes its
  // place.
  std::filesystem::path dir = dl ? dl : g_get_home_dir();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // A free, clean name in the download folder is what the dialog proposes.
  auto proposal = download_destination(dir, suggested ? suggested : "");

  g_object_ref(download);  // until the answer
  // An answer prepared for a test replaces the dialog. A JSON string is taken as the target path,
  // and any other value counts as a cancelled dialog.
  if (auto answer = take_test_dialog_answer()) {
    finish_download(download, answer->is_string() ? std::optional<std::string>(answer->get<std::string>()) : std::nullopt);
    return TRUE;
  }
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new("保存", s->main_.window, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // This question to the user is what entitles finish_download to switch overwriting on.
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  // The proposal is split because the chooser takes folder and name apart:
  // "/home/u/Downloads/log.txt" gives "/home/u/Downloads" and "log.txt".
  gtk_file_chooser_set_current_folder(chooser, proposal.parent_path().c_str());
  gtk_file_chooser_set_current_name(chooser, proposal.filename().c_str());
  // Only the bare pointer is stored. The reference taken above keeps the download alive until the
  // response handler hands it to finish_download.
  g_object_set_data(G_OBJECT(dialog), "orvanta-download", download);
  // The plus sign turns the lambda into a plain function pointer, which G_CALLBACK needs. That
  // works only without captures, so the download travels as object data.
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer) {
                     auto* dl = static_cast<WebKitDownload*>(g_object_get_data(G_OBJECT(d), "orvanta-download"));
                     std::optional<std::string> target;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       // The name is null when the choice has no local path; target then stays
                       // empty and the download is cancelled.
                       if (gchar* p = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                         target = std::string(p);
                         g_free(p);
                       }
                     }
                     finish_download(dl, target);
                     // GTK does not own a native dialog, so the reference from its creation is
                     // kept while it is open and dropped here, after its last use.
                     g_object_unref(d);
                   }),
                   nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  // TRUE says that the destination is being handled here. The dialog is still open at this point,
  // and the answer follows from its response handler.
  return TRUE;
}

// ---- the tray ----------------------------------------------------------------------------

std::optional<std::string> GtkShell::build_tray(const char* id, const char* tooltip,
                                                const std::vector<TrayMenuItem>& items, const AppIcon* icon) {
  // Returns an error text on failure and no value on success.
  GtkWidget* menu = gtk_menu_new();
  if (menu == nullptr) return std::string("failed to create the tray menu");
  for (const auto& item : items) {
    GtkWidget* mi = gtk_menu_item_new_with_label(item.caption);
    if (mi == nullptr) return fmt::format("failed to create the menu item {}", item.id);
    // The pointer is stored without a copy, so the id strings have to outlive the menu.
    // on_tray_item reads them back under the same key.
    g_object_set_data(G_OBJECT(mi), "orvanta-id", const_cast<char*>(item.id));
    g_signal_connect(mi, "activate", G_CALLBACK(&GtkShell::on_tray_item), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
    gtk_widget_show(mi);
  }
  tray_menu_ = menu;
  // A new menu has only a floating reference; sinking it makes the reference ours, so the menu
  // stays while tray_menu_ points to it.
  g_object_ref_sink(menu);

  // The indicator takes an icon file, not pixels: write the icon into our runtime folder.
  std::string icon_path;
  // The parameter only says whether an icon is wanted. The pixels come from icon_, so
  // create_window must have run before.
  if (icon != nullptr && icon_ != nullptr) {
    std::error_code ec;
    auto dir = instance_dir();
    std::filesystem::create_directories(dir, ec);
    ::chmod(dir.c_str(), 0700);
    auto file = dir / "tray-icon.png";
    // If the file cannot be written, the path stays unset and the tray is built all the same.
    if (gdk_pixbuf_save(icon_, file.c_str(), "png", nullptr, nullptr)) icon_path = file.string();
  }
  indicator_ = app_indicator_new(id, icon_path.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (indicator_ == nullptr) return std::string("failed to create the tray icon");
  app_indicator_set_title(indicator_, tooltip);
  app_indicator_set_menu(indicator_, GTK_MENU(menu));
  // An indicator can exist without a desktop that shows it. tray_available() stays false until
  // this signal reports a host, and turns false again when the host goes.
  g_signal_connect(indicator_, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(&GtkShell::on_tray_connection), this);
  // A new indicator starts out passive, which means hidden, so it is switched on once its title
  // and menu are set.
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  return std::nullopt;
}

void GtkShell::on_tray_connection(AppIndicator*, gboolean connected, gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  s->tray_connected_ = connected != FALSE;
  log::debug(LOG_TARGET, "托盘宿主: {}", s->tray_connected_ ? "已连接" : "无");
}

void GtkShell::on_tray_item(GtkMenuItem* item, gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  // The id was attached in build_tray; an item without one is ignored.
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "orvanta-id"));
  if (id) handle_tray_menu_event(*s, id);
}

}  // namespace

// The caller owns the shell and must keep it until run() has returned, because the signal handlers
// hold its bare address.
std::unique_ptr<Shell> make_shell() { return std::make_unique<GtkShell>(); }

}  // namespace orvanta::platform::gtk
