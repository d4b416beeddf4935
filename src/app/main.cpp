// The process entry: the pending-update check first (before any logger exists), then the
// start-up of the window application.
#include <cstdio>
#include <cstdlib>

#include "app/app_hooks.h"
#include "app/commands_table.h"
#include "app/startup.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/http.h"
#include "util/log.h"

int main() {
  // libcurl's process-wide set-up must come before any thread exists.
  orvanta::platform::http::http_global_init();
  orvanta::wire_app_hooks(orvanta::app_hooks());
  if (orvanta::app_hooks().install_pending_update_at_start()) return 0;
  int code = 0;
  {
    auto shell = orvanta::platform::gtk::make_shell();
    code = orvanta::run_app(*shell);
  }
  // An update check may still be downloading on its own thread: the process ends here without
  // running static destructors under it (the shell's own exit path does the same).
  orvanta::log::flush();
  std::fflush(nullptr);
  std::_Exit(code);
}
