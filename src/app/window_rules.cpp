/*
 * Turns a second launch, tray clicks, tray menu ids and close requests into window calls, page
 * events or the end of the process. Three of the handlers bring the window forward through
 * show_main_window. The quit item and the close request both ask has_running_operations first:
 * while something runs they emit tray-quit-blocked and nothing ends, otherwise the pending update
 * is launched before the exit goes on.
 */
#include "app/window_rules.h"

#include "app/app_hooks.h"
#include "tasks/cancel.h"
#include "tasks/events.h"
#include "util/log.h"

namespace orvanta {

// Built on the first call; later calls get the same object, so a hook set through the reference
// stays set.
AppHooks& app_hooks() {
  static AppHooks hooks;
  return hooks;
}

void show_main_window(WindowOps& app) {
  WindowHandle* w = app.window(MAIN_WINDOW_LABEL);
  if (w == nullptr) return;
  // Each step runs even when the one before failed.
  (void)w->show();
  (void)w->unminimize();
  (void)w->set_focus();
}

void on_second_instance(WindowOps& app, const std::vector<std::string>& /*argv*/, const std::string& /*cwd*/) {
  show_main_window(app);
}

void handle_tray_icon_event(WindowOps& app, const TrayIconEvent& event) {
  if (event.kind == TrayIconEvent::Kind::Click && event.button == MouseButton::Left && event.state == ButtonState::Up) {
    show_main_window(app);
  }
}

void handle_tray_menu_event(WindowOps& app, std::string_view id) {
  if (id == "show") {
    WindowHandle* w = app.window(MAIN_WINDOW_LABEL);
    if (w == nullptr) return;
    // A failed query counts as not visible, so the item then shows the window rather than hiding
    // it.
    auto visible = w->is_visible();
    if (visible.has_value() && *visible) {
      (void)w->hide();
    } else {
      show_main_window(app);
    }
  } else if (id == "output") {
    emit_event("tray-open-output", nullptr);
  } else if (id == "settings") {
    emit_event("tray-navigate", "settings");
  } else if (id == "about") {
    emit_event("tray-navigate", "about");
  } else if (id == "quit") {
    if (has_running_operations()) {
      emit_event("tray-quit-blocked", nullptr);
      return;
    }
    app_hooks().launch_pending_update();
    if (!app.request_exit(0)) {
      log::warn("orvanta", "退出请求无法送达, 直接结束进程");
      app.cleanup_and_exit(0);
    }
  }
}

bool handle_window_event(WindowOps& /*app*/, WindowEvent event) {
  if (event != WindowEvent::CloseRequested) return false;
  if (has_running_operations()) {
    emit_event("tray-quit-blocked", nullptr);
    return true;
  }
  app_hooks().launch_pending_update();
  return false;
}

}  // namespace orvanta
