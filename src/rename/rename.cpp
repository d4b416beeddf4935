#include "rename/rename.h"

#include <sys/stat.h>

#include <set>
#include <system_error>
#include <utility>

#include "tasks/progress.h"
#include "util/file_helpers.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/utf8.h"

namespace orvanta::rename {
namespace {

constexpr const char* kLogTarget = "orvanta::rename";
constexpr const char* kEvent = "rename-progress";
// The longest file name the Linux file systems take, in bytes.
constexpr std::size_t kNameMax = 255;

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Characters [from, from + count) of a UTF-8 text (fewer when it is shorter).
std::string chars(std::string_view s, std::size_t from, std::size_t count) {
  std::size_t ch = 0, start = s.size(), i = 0;
  for (; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (ch == from) start = i;
    if (ch == from + count) break;
    ++ch;
  }
  if (start >= s.size()) return {};
  return std::string(s.substr(start, i - start));
}

std::string without(std::string s, char c) {
  std::erase(s, c);
  return s;
}

// The text of one tag for one file; "" leaves the piece out.
std::string tag_text(const std::string& tag, const organize::FileFacts& facts, const RenameRule& rule,
                     std::uint32_t index, const std::filesystem::path& path) {
  const std::filesystem::path text(path_to_string(path));
  const bool image = is_image_file(text);
  const bool media = image || is_video_file(text);
  const auto exif_or = [&](const std::optional<std::string>& v, const char* unknown) -> std::string {
    if (!media) return {};
    return v ? *v : std::string(unknown);  // a known empty value stays empty
  };
  const auto place_or = [&](auto field, const char* unknown) -> std::string {
    if (!media) return {};
    if (!image || !facts.place) return unknown;  // a video never has a place
    return field(*facts.place);
  };

  if (tag == "date" || tag == "time" || tag == "year" || tag == "month" || tag == "day") {
    const auto t = organize::file_time_string(facts, rule.time_source, path);
    if (!t.ok()) return {};
    const std::string& s = *t.value;
    if (tag == "date") return char_count(s) >= 10 ? without(chars(s, 0, 10), '-') : std::string("未知日期");
    if (tag == "time") return char_count(s) >= 19 ? without(chars(s, 11, 8), ':') : std::string("未知时间");
    if (tag == "year") return organize::year_of(s);
    if (tag == "month") return organize::month_of(s);
    return organize::day_of(s);
  }
  const std::string name(paths::last_component(path.native()).value_or(""));
  if (tag == "type") return organize::file_category(path);
  if (tag == "name") return name.empty() ? std::string() : to_valid_utf8(file_stem(name));
  if (tag == "ext") return to_valid_utf8(file_extension(name).value_or(""));
  if (tag == "index") return fmt::format("{:03}", index);
  if (tag == "size") return organize::size_bucket_label(facts.stat.size);
  if (tag == "exact_size") return exact_size(facts.stat.size);
  const auto& exif = facts.exif;
  if (tag == "make") return exif_or(exif ? exif->camera_make : std::nullopt, "未知品牌");
  if (tag == "model") return exif_or(exif ? exif->camera_model : std::nullopt, "未知型号");
  if (tag == "province") return place_or([](const geocode::GeoLocation& g) { return g.province; }, "未知省份");
  if (tag == "city") return place_or([](const geocode::GeoLocation& g) { return g.city; }, "未知城市");
  if (tag == "district") return place_or([](const geocode::GeoLocation& g) { return g.district; }, "未知区县");
  if (tag == "place") {
    return place_or([](const geocode::GeoLocation& g) { return g.place.value_or("未知地点"); }, "未知地点");
  }
  return {};
}

// base + ext within the name limit: the base is cut at whole characters, the extension kept.
std::string fit_name(const std::string& base, const std::string& ext) {
  if (base.size() + ext.size() <= kNameMax || ext.size() >= kNameMax) return base + ext;
  std::string_view cut = utf8::prefix(base, kNameMax - ext.size());
  if (cut.empty()) cut = utf8::prefix(base, 4);  // keep a character of the name; the move may then refuse
  return std::string(cut) + ext;
}

RenameResult skipped(const std::string& path, std::string error) { return {path, "", "", false, std::move(error)}; }

}  // namespace

ojson to_json(const RenameResult& r) {
  ojson o = ojson::object();
  o["source_path"] = r.source_path;
  o["new_name"] = r.new_name;
  o["target_path"] = r.target_path;
  o["success"] = r.success;
  o["error"] = opt_string(r.error);
  return o;
}

ojson to_json(const std::vector<RenameResult>& rows) {
  ojson a = ojson::array();
  for (const auto& r : rows) a.push_back(to_json(r));
  return a;
}

std::string exact_size(std::uint64_t size) {
  if (size < 1024) return fmt::format("{} B", size);
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(size) / 1024.0;
  std::size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  return fmt::format("{:.2f} {}", value, kUnits[unit]);
}

std::string render_file_name(const std::string& stem, const organize::FileFacts& facts, const RenameRule& rule,
                             std::uint32_t index, const std::filesystem::path& path) {
  std::string joined;
  for (const auto& part : rule.template_parts) {
    if (part.part_type == "separator") {
      joined += part.value;
    } else if (part.part_type == "tag") {
      joined += tag_text(part.value, facts, rule, index, path);
    }
  }
  return sanitize_file_name(joined.empty() ? stem : joined);
}

Result<std::vector<RenameResult>> batch_rename(const std::vector<std::string>& paths, const std::string& target_dir,
                                               const RenameRule& rule, const CancelToken& token,
                                               const RenameOptions& options) {
  using R = Result<std::vector<RenameResult>>;
  const geocode::GeocoderCell& geocoder = options.geocoder ? *options.geocoder : geocode::geocoder_cell();
  struct stat st {};
  if (::stat(target_dir.c_str(), &st) != 0) {
    std::error_code ec;
    std::filesystem::create_directories(target_dir, ec);
    if (ec) return R::failure("创建目标目录失败: " + ec.message());
  }
  const std::filesystem::path target(target_dir);
  const auto target_canonical = canonical_path(target);

  const std::uint64_t n = paths.size();
  std::uint32_t index = rule.start_index;
  std::size_t ok = 0, failed = 0;
  std::vector<RenameResult> rows;
  rows.reserve(paths.size());
  // The files already renamed, by device and inode: a path given again (under any spelling)
  // must not be renamed a second time or counted twice.
  std::set<std::pair<dev_t, ino_t>> done;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::string& path = paths[i];
    const std::string name = to_valid_utf8(paths::last_component(path).value_or(""));
    emit_progress(kEvent, {n, i, name, percent_of(i, n)});
    if (token.is_cancelled()) {
      // The answer of a stopped job holds no rows: the files renamed so far go to the log.
      std::string list;
      for (const auto& r : rows) {
        if (r.success) list += fmt::format("\n{} -> {}", r.source_path, r.target_path);
      }
      log::info(kLogTarget, "批量重命名已停止: 已重命名 {} 个文件{}", ok, list);
      return R::failure(cancelled_error());
    }

    struct stat s {};
    if (::stat(path.c_str(), &s) != 0) {
      log::warn(kLogTarget, "源文件不存在，跳过: {}", path);
      rows.push_back(skipped(path, "源文件不存在"));
      ++failed;
      continue;
    }
    if (done.count({s.st_dev, s.st_ino})) {
      log::warn(kLogTarget, "源文件重复，跳过: {}", path);
      rows.push_back(skipped(path, "源文件重复，已跳过"));
      ++failed;
      continue;
    }
    auto facts = organize::collect_file_metadata(path, geocoder);
    if (!facts.ok()) {
      log::error(kLogTarget, "获取元数据失败 {}: {}", path, facts.error);
      rows.push_back(skipped(path, "获取元数据失败: " + facts.error));
      ++failed;
      continue;
    }
    const std::string raw_name(paths::last_component(path).value_or(""));
    std::string stem = to_valid_utf8(file_stem(raw_name));
    if (raw_name.empty() || stem.empty()) stem = "file";
    const auto ext = file_extension(raw_name);
    const std::string ext_text = ext ? "." + to_valid_utf8(*ext) : std::string();
    const std::string new_name = fit_name(render_file_name(stem, *facts.value, rule, index, path), ext_text);

    // The file already has that name in that folder (also through another spelling of it).
    const std::filesystem::path source(path);
    std::filesystem::path candidate = target / new_name;
    bool in_place = candidate == source;
    if (!in_place && target_canonical && new_name == raw_name) {
      const auto parent = canonical_path(source.parent_path().empty() ? "." : source.parent_path());
      in_place = parent && *parent == *target_canonical;
    }
    UniqueTarget chosen{new_name, candidate};
    if (!in_place) chosen = unique_target_path(target, new_name);
    const std::string target_text = path_to_string(chosen.path);
    if (!in_place) {
      if (options.before_move) options.before_move(source, chosen.path);
      if (Status moved = move_file(source, chosen.path); !moved.ok()) {
        log::error(kLogTarget, "移动失败 {} -> {}: {}", path, target_text, moved.error);
        rows.push_back({path, chosen.name, target_text, false, "移动文件失败: " + moved.error});
        ++failed;
        continue;
      }
    }
    log::debug(kLogTarget, "重命名: {} -> {}", stem, chosen.name);
    rows.push_back({path, chosen.name, target_text, true, std::nullopt});
    done.insert({s.st_dev, s.st_ino});
    ++ok;
    ++index;  // wraps from 4294967295 to 0
  }
  emit_progress(kEvent, {n, n, std::nullopt, 100.0});
  log::info(kLogTarget, "批量重命名完成: 成功 {}, 失败 {} -> {}", ok, failed, target_dir);
  return R::success(std::move(rows));
}

}  // namespace orvanta::rename
