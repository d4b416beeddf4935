// The process entry: the pending-update check first (before any logger exists), then the
// start-up of the window application.
#include "app/app_hooks.h"
#include "app/commands_table.h"
#include "app/startup.h"
#include "platform/gtk/gtk_shell.h"

int main() {
  orvanta::wire_app_hooks(orvanta::app_hooks());
  if (orvanta::app_hooks().install_pending_update_at_start()) return 0;
  auto shell = orvanta::platform::gtk::make_shell();
  return orvanta::run_app(*shell);
}
