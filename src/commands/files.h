#pragma once
// The file commands: leaving the window (a web link in the default browser, a file shown in
// its folder; synchronous, never waiting for the program they start), and the folder views.
#include <string>

#include "commands/registry.h"

namespace orvanta {

Outcome open_url(const std::string& url);
Outcome open_in_explorer(const std::string& path);

void register_files_open_commands(Registry& registry);  // open_url, open_in_explorer
// scan_directory {path} -> FileInfo[]; get_directory_stats {paths} -> DirectoryStats.
// Both run on the blocking pool, take no cancel scope and check no paths.
void register_folder_commands(Registry& registry);

}  // namespace orvanta
