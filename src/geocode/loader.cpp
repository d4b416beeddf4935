#include "geocode/loader.h"

#include <algorithm>
#include <memory>
#include <thread>

#include "platform/process.h"
#include "util/exceptions.h"
#include "util/fd.h"
#include "util/log.h"
#include "util/utf8.h"

namespace orvanta::geocode {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTarget = "orvanta";
// Plain text, not a path object: a loader thread still running when the process ends must not
// meet a destroyed global.
constexpr const char* kTable = "geodata/CN.txt";

// A folder's parent, or none at the root.
std::optional<fs::path> parent_of(const fs::path& p) {
  fs::path parent = p.parent_path();
  if (parent.empty() || parent == p) return std::nullopt;
  return parent;
}

}  // namespace

std::vector<fs::path> geodata_candidates(const std::optional<fs::path>& resource_dir,
                                         const std::optional<fs::path>& exe_path) {
  std::vector<fs::path> out;
  // The window's resource folder is the executable's own folder: each place is tried once.
  auto add = [&out](fs::path p) {
    if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(std::move(p));
  };
  if (resource_dir) add(*resource_dir / kTable);
  if (exe_path) {
    if (auto dir = parent_of(*exe_path)) {
      add(*dir / kTable);
      if (auto up = parent_of(*dir)) {
        add(*up / kTable);
        if (auto up2 = parent_of(*up)) add(*up2 / kTable);
      }
    }
  }
  add(kTable);
  add(fs::path("..") / kTable);
  return out;
}

std::string debug_path_list(const std::vector<fs::path>& paths) {
  std::string out = "[";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    for (char c : paths[i].string()) {
      switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(static_cast<unsigned char>(c)));
          } else {
            out += c;
          }
      }
    }
    out += '"';
  }
  out += "]";
  return out;
}

void load_geodata_from(GeocoderCell& cell, const std::vector<fs::path>& candidates) {
  log::debug(kTarget, "地理数据搜索路径: {}", debug_path_list(candidates));
  for (const auto& path : candidates) {
    log::debug(kTarget, "尝试加载地理数据: {}", path.string());
    // Only regular files, opened without blocking: a FIFO at a candidate path is passed over.
    auto text = read_regular_file(path).value;
    if (!text || !utf8::is_valid(*text)) continue;
    const std::size_t lines = count_lines(*text);
    log::debug(kTarget, "找到文件，行数: {}", lines);
    if (lines <= 100) continue;
    auto parsed = parse_geodata(*text);
    if (!parsed) continue;
    text.reset();
    if (!cell.publish(std::make_unique<Geocoder>(std::move(*parsed)))) return;  // someone was first
    log::info(kTarget, "地理编码数据已从 {} 加载成功 ({} 条记录)", path.string(), lines);
    return;
  }
  cell.mark_failed();
  log::warn(kTarget, "无法加载地理编码数据文件，尝试的路径: {}", debug_path_list(candidates));
}

void load_geodata_into(GeocoderCell& cell, const std::optional<fs::path>& resource_dir,
                       std::optional<fs::path> exe_path) {
  if (!exe_path || !parent_of(*exe_path)) {
    log::error(kTarget, "无法获取可执行文件路径");
    exe_path.reset();
  }
  load_geodata_from(cell, geodata_candidates(resource_dir, exe_path));
}

void load_geodata(const std::optional<fs::path>& resource_dir) {
  load_geodata_into(geocoder_cell(), resource_dir, platform::executable_path());
}

void spawn_geodata_loader(std::optional<fs::path> resource_dir, GeodataLoad load) {
  std::thread([dir = std::move(resource_dir), load = std::move(load)] {
    try {
      load(dir);
    } catch (...) {
      // Out of memory on a huge table, say: the program runs on without the geocoder.
      geocoder_cell().mark_failed();
      log::error(kTarget, "地理数据加载异常: {}", exception_text(std::current_exception()));
    }
  }).detach();
}

}  // namespace orvanta::geocode
