#pragma once
// Finding and loading geodata/CN.txt at start-up, on a thread of its own.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "geocode/geocode.h"

namespace orvanta::geocode {

// Where the table is looked for, in order:
//   1. <resource folder>/geodata/CN.txt (only when a resource folder is given);
//   2. <exe folder>/geodata/CN.txt;
//   3. <parent of the exe folder>/geodata/CN.txt;
//   4. <grandparent of the exe folder>/geodata/CN.txt;
//   5. geodata/CN.txt and 6. ../geodata/CN.txt, relative to the working directory.
// The build copies the table into its own folder (candidate 2). The development tree builds
// into build/<preset>/, so candidate 4 is the tree's geodata/ folder, where a hand-placed
// table lives. Without an executable path (or one without a folder) candidates 2 to 4 are
// left out. A place named twice (the resource folder is usually the executable's) is tried once.
std::vector<std::filesystem::path> geodata_candidates(const std::optional<std::filesystem::path>& resource_dir,
                                                      const std::optional<std::filesystem::path>& exe_path);

// A path list as it appears in the loader's log lines: ["a", "b"] with '\' and '"' escaped.
std::string debug_path_list(const std::vector<std::filesystem::path>& paths);

// Tries the candidates in order and publishes the first usable table into `cell`; marks the
// cell failed when none is usable. Logs as the start-up code does.
void load_geodata_from(GeocoderCell& cell, const std::vector<std::filesystem::path>& candidates);

// Builds the candidate list from the resource folder and the executable's path (logging
// "无法获取可执行文件路径" when that is unknown or has no folder) and loads into `cell`.
void load_geodata_into(GeocoderCell& cell, const std::optional<std::filesystem::path>& resource_dir,
                       std::optional<std::filesystem::path> exe_path);

// The body of the loader thread: load_geodata_into the process-wide cell with /proc/self/exe.
void load_geodata(const std::optional<std::filesystem::path>& resource_dir);

// The body of a loader thread.
using GeodataLoad = std::function<void(const std::optional<std::filesystem::path>&)>;

// What set-up calls: starts `load` (load_geodata unless set-up wires another) on a new detached
// thread and returns at once. Whatever the body throws is caught there: the process-wide cell
// is marked failed and "地理数据加载异常: {}" logged. Throws std::system_error when the thread
// cannot be created.
void spawn_geodata_loader(std::optional<std::filesystem::path> resource_dir, GeodataLoad load = load_geodata);

}  // namespace orvanta::geocode
