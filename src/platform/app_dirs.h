#pragma once
// The application's own folders, created with mode 0700, never a shared temporary folder:
// the roaming one is $XDG_DATA_HOME/orvanta (else ~/.local/share/orvanta), the local one
// $XDG_STATE_HOME/orvanta (else ~/.local/state/orvanta); "~" is $HOME, else the home folder
// of the password database.
#include <filesystem>
#include <optional>
#include <string>

#include "util/result.h"

namespace orvanta::platform {

// The "roaming" folder: activity log, settings, persons.
std::filesystem::path roaming_app_dir();
// The "local" folder: updates, web-site data of the window.
std::filesystem::path local_app_dir();
// The cache folder: $XDG_CACHE_HOME/orvanta (else ~/.cache/orvanta).
std::filesystem::path cache_app_dir();
// Creates `dir` and its missing parents with mode 0700; an error text on failure.
Status ensure_private_dir(const std::filesystem::path& dir);

}  // namespace orvanta::platform
