// The application: start-up and activation, the main window and its events, single instance.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <malloc.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/gtk_shell_private.h"
#include "platform/process.h"
#include "util/log.h"

namespace orvanta::platform::gtk {
namespace {}  // namespace

void log_callback_failure(const char* where) noexcept {
  try {
    try {
      throw;
    } catch (const std::exception& e) {
      log::error(LOG_TARGET, "窗口回调 {} 出错: {}", where, e.what());
    } catch (...) {
      log::error(LOG_TARGET, "窗口回调 {} 出错: 未知异常", where);
    }
  } catch (...) {
    std::fprintf(stderr, "window callback %s failed\n", where);
  }
}

// ---- the window --------------------------------------------------------------------------

bool MainWindow::show() {
  if (!window) return false;
  gtk_widget_show(GTK_WIDGET(window));
  return true;
}

bool MainWindow::unminimize() {
  if (!window) return false;
  gtk_window_deiconify(window);
  return true;
}

bool MainWindow::set_focus() {
  if (!window) return false;
  guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window));
  if (gw && GDK_IS_X11_WINDOW(gw)) time = gdk_x11_get_server_time(gw);
#endif
  gtk_window_present_with_time(window, time);
  return true;
}

bool MainWindow::hide() {
  if (!window) return false;
  gtk_widget_hide(GTK_WIDGET(window));
  return true;
}

std::optional<bool> MainWindow::is_visible() {
  if (!window) return std::nullopt;
  return gtk_widget_get_visible(GTK_WIDGET(window)) != FALSE;
}

WindowHandle* GtkShell::window(std::string_view label) {
  if (label != MAIN_WINDOW_LABEL || main_.window == nullptr) return nullptr;
  return &main_;
}

bool GtkShell::request_exit(int /*code*/) {
  if (app_ == nullptr) return false;
  if (main_.window) gtk_widget_destroy(GTK_WIDGET(main_.window));
  g_application_quit(G_APPLICATION(app_));
  return true;
}

void GtkShell::cleanup_and_exit(int code) {
  log::flush();
  std::fflush(nullptr);
  std::_Exit(code);
}

std::optional<std::filesystem::path> GtkShell::resource_dir() {
  auto exe = platform::executable_path();
  if (!exe) return std::nullopt;
  return exe->parent_path();
}

// ---- single instance without a session bus ----------------------------------------------

std::filesystem::path instance_dir() { return std::filesystem::path(g_get_user_runtime_dir()) / "orvanta"; }

// Without a session bus GApplication cannot tell a second launch from the first, so a lock
// file decides which process is the first and a local socket carries the launch over.
bool GtkShell::fallback_instance_is_secondary() {
  std::error_code ec;
  auto dir = instance_dir();
  std::filesystem::create_directories(dir, ec);
  ::chmod(dir.c_str(), 0700);
  auto lock_path = dir / "instance.lock";
  auto socket_path = dir / "instance.sock";
  lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd_ < 0) return false;  // no lock: run as the first instance
  if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    GSocketClient* client = g_socket_client_new();
    GSocketAddress* addr = g_unix_socket_address_new(socket_path.c_str());
    GSocketConnection* conn = g_socket_client_connect(client, G_SOCKET_CONNECTABLE(addr), nullptr, nullptr);
    if (conn) {
      GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(conn));
      g_output_stream_write_all(out, "activate\n", 9, nullptr, nullptr, nullptr);
      g_io_stream_close(G_IO_STREAM(conn), nullptr, nullptr);
      g_object_unref(conn);
    }
    g_object_unref(addr);
    g_object_unref(client);
    return true;
  }
  ::unlink(socket_path.c_str());
  instance_service_ = g_socket_service_new();
  GSocketAddress* addr = g_unix_socket_address_new(socket_path.c_str());
  if (g_socket_listener_add_address(G_SOCKET_LISTENER(instance_service_), addr, G_SOCKET_TYPE_STREAM,
                                    G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, nullptr)) {
    g_signal_connect(instance_service_, "incoming", G_CALLBACK(&GtkShell::on_second_launch), this);
    g_socket_service_start(instance_service_);
  }
  g_object_unref(addr);
  return false;
}

gboolean GtkShell::on_second_launch(GSocketService*, GSocketConnection*, GObject*, gpointer self) {
  guarded("on_second_launch", [s = static_cast<GtkShell*>(self)] {
    if (s->second_instance_) s->second_instance_(*s, {}, {});
  });
  return TRUE;
}

// ---- run ---------------------------------------------------------------------------------

int GtkShell::run(AppContext context) {
  // Fixed allocator thresholds: blocks of 16 MiB and more (the answer of a large folder listing)
  // are mapped on their own and go back to the system when freed. With the allocator's own
  // moving thresholds such blocks came from the worker threads' arenas and stayed there, some
  // 37 MiB for every listing of 100,000 files; smaller blocks (a photo and its rewrite) are
  // served from the arenas as before.
  mallopt(M_MMAP_THRESHOLD, 16 << 20);
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
  ctx_ = std::move(context);
  automation_ = platform::automation_requested();

  GApplicationFlags flags = G_APPLICATION_DEFAULT_FLAGS;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) {
    if (fallback_instance_is_secondary()) return 0;
    flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  } else {
    g_object_unref(bus);
  }

  app_ = gtk_application_new(APP_IDENTIFIER, flags);
  g_signal_connect(app_, "startup", G_CALLBACK(&GtkShell::on_startup), this);
  g_signal_connect(app_, "activate", G_CALLBACK(&GtkShell::on_activate), this);
  // The command line is not read: a second launch only brings the first window forward.
  char prog[] = "orvanta";
  char* argv[] = {prog, nullptr};
  int status = g_application_run(G_APPLICATION(app_), 1, argv);
  set_event_sink(nullptr);
  g_view = nullptr;
  g_object_unref(app_);
  app_ = nullptr;
  return status;
}

void GtkShell::on_startup(GApplication*, gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  const char* failure = nullptr;
  std::optional<std::string> err;
  try {
    s->create_window();
    set_event_sink(make_event_sink());
    if (s->setup_) err = s->setup_(*s);
    if (err) failure = err->c_str();
  } catch (const std::exception& e) {
    log_callback_failure("on_startup");
    failure = e.what();
  } catch (...) {
    log_callback_failure("on_startup");
    failure = "unknown exception";
  }
  if (failure != nullptr) {
    std::fprintf(stderr, "error while running the application: error encountered during setup hook: %s\n", failure);
    std::abort();
  }
}

void GtkShell::on_activate(GApplication*, gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  if (!s->activated_) {
    s->activated_ = true;
    if (s->main_.window) {
      gtk_widget_show_all(GTK_WIDGET(s->main_.window));
      s->main_.set_focus();  // visible and focused at creation
    }
    return;
  }
  // A second launch.
  guarded("on_activate", [s] {
    if (s->second_instance_) s->second_instance_(*s, {}, {});
  });
}

void GtkShell::create_window() {
  const WindowConfig& wc = ctx_.window;
  GtkWidget* w = gtk_application_window_new(app_);
  main_.window = GTK_WINDOW(w);
  gtk_window_set_title(main_.window, wc.title.c_str());
  gtk_window_set_default_size(main_.window, wc.width, wc.height);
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
    gtk_widget_set_size_request(bar, -1, 0);
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "box { min-height: 0; padding: 0; margin: 0; border: 0; }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(bar), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    gtk_window_set_titlebar(main_.window, bar);
  }
  if (!ctx_.icon.rgba.empty()) {
    GdkPixbuf* wrapped = gdk_pixbuf_new_from_data(ctx_.icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, ctx_.icon.width,
                                                  ctx_.icon.height, ctx_.icon.width * 4, nullptr, nullptr);
    icon_ = gdk_pixbuf_copy(wrapped);
    g_object_unref(wrapped);
    gtk_window_set_default_icon(icon_);
    gtk_window_set_icon(main_.window, icon_);
  }

  g_signal_connect(w, "delete-event", G_CALLBACK(&GtkShell::on_delete), this);
  g_signal_connect(w, "destroy", G_CALLBACK(&GtkShell::on_destroy), this);
  g_signal_connect(w, "window-state-event", G_CALLBACK(&GtkShell::on_window_state), this);
  g_signal_connect(w, "configure-event", G_CALLBACK(&GtkShell::on_configure), this);

  view_ = create_view();
  g_view = view_;
  gtk_container_add(GTK_CONTAINER(w), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  webkit_web_view_load_uri(view_, APP_URL);
}

// ---- window events -----------------------------------------------------------------------

gboolean GtkShell::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  // A close hook that fails keeps the window: a task that may be running is never lost.
  return guarded("on_delete", TRUE, [s]() -> gboolean {
    return s->window_event_ && s->window_event_(*s, WindowEvent::CloseRequested) ? TRUE : FALSE;
  });
}

void GtkShell::on_destroy(GtkWidget*, gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  s->main_.window = nullptr;
  s->view_ = nullptr;
  g_view = nullptr;
}

gboolean GtkShell::on_window_state(GtkWidget*, GdkEventWindowState* ev, gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  s->main_.iconified = (ev->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return FALSE;
}

gboolean GtkShell::on_configure(GtkWidget* w, GdkEventConfigure* ev, gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  if (ev->width != s->last_width_ || ev->height != s->last_height_) {
    s->last_width_ = ev->width;
    s->last_height_ = ev->height;
    int scale = gtk_widget_get_scale_factor(w);
    guarded("on_configure", [&] {
      emit_event("window:resized", ojson{{"width", ev->width * scale}, {"height", ev->height * scale}});
    });
  }
  return FALSE;
}

gboolean GtkShell::on_button_press(GtkWidget*, GdkEventButton* ev, gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  s->last_press_ = *ev;
  s->has_press_ = true;
  return FALSE;
}

gboolean GtkShell::on_button_release(GtkWidget*, GdkEventButton*, gpointer self) {
  static_cast<GtkShell*>(self)->has_press_ = false;
  return FALSE;
}

std::unique_ptr<Shell> make_shell() { return std::make_unique<GtkShell>(); }

}  // namespace orvanta::platform::gtk
