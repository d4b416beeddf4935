#pragma once
// Starting other programs for the user: the default browser for a web link, the file manager
// for a file. Children are started from an argument list (never through a shell) and are
// never waited for.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace orvanta::platform {

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Hands a web address to the desktop's opener; an error text when it could not be started.
  virtual Status open_url(const std::string& url) = 0;
  // Shows `path` selected in its folder (the file manager's ShowItems over D-Bus), falling
  // back to opening the folder that holds it. Never opens or runs the item itself.
  virtual Status show_in_folder(const std::filesystem::path& path) = 0;
};

// The desktop's launcher (xdg-open and org.freedesktop.FileManager1).
Launcher& default_launcher();
// Replaces the launcher (tests); null restores the desktop's one.
void set_launcher(std::shared_ptr<Launcher> launcher);
Launcher& launcher();

// Starts `argv[0]` (searched in PATH) with the arguments, detached: the child is reaped by
// the system, never by us. An error text when it could not be started.
Status spawn_detached(const std::vector<std::string>& argv);

}  // namespace orvanta::platform
