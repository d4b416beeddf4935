#pragma once
// The window-shell operations the page may call once the access check let them through:
// window buttons and queries, dragging, and the native dialogs.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "commands/registry.h"
#include "util/json.h"

namespace orvanta::platform::gtk {

class ShellOpsHost {
 public:
  virtual ~ShellOpsHost() = default;
  virtual GtkWindow* main_window() = 0;
  virtual WebKitWebView* web_view() = 0;
  virtual const GdkEventButton* last_button_press() = 0;  // none when no button is down
  virtual bool window_iconified() = 0;
  virtual bool tray_available() = 0;  // a tray host shows the icon, so hiding the window is safe
  virtual void request_close() = 0;   // through the close hook
};

// Runs one granted operation ("shell:window.minimize", ...) and answers it, now or when its
// dialog closes.
void run_shell_operation(ShellOpsHost& host, const std::string& name, const json& args, const Reply& reply);

}  // namespace orvanta::platform::gtk
