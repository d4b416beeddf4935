#pragma once
// The window shell on GTK 3 and WebKitGTK: the application (single instance over D-Bus, or a
// lock file and a socket without a session bus), the window `main` with its web view, the
// asset protocol, the command and event bridges, the shell operations and the tray.
#include <memory>

#include "app/startup.h"

namespace orvanta::platform::gtk {

std::unique_ptr<Shell> make_shell();

}  // namespace orvanta::platform::gtk
