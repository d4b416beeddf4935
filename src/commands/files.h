#pragma once
// Commands that let the page leave the window: a web link in the default browser, a file
// shown in its folder. Both are synchronous and never wait for the program they start.
#include <string>

#include "commands/registry.h"

namespace orvanta {

Outcome open_url(const std::string& url);
Outcome open_in_explorer(const std::string& path);

void register_files_open_commands(Registry& registry);  // open_url, open_in_explorer

}  // namespace orvanta
