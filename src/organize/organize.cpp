/*
 * Moves the regular files of several source folders into a tree below one target, where each tag
 * of the rule adds at most one folder level. organize_files first gathers the whole list through
 * collect, then takes each file through facts, target path, folder and move before starting the
 * next. The order matters: listing everything up front keeps freshly moved files out of the walk,
 * and a free name is sought only once earlier files are in place. A problem with one file ends up
 * in its own row, while an unusable target or a cancel request fails the whole job.
 */
#include "organize/organize.h"

#include <sys/stat.h>

#include <system_error>

#include "file_ops/file_ops.h"
#include "tasks/events.h"
#include "tasks/progress.h"
#include "util/file_helpers.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/stopwatch.h"

namespace orvanta::organize {
namespace {

constexpr const char* kLogTarget = "orvanta::organize";

// A text the way the log's debug form quotes it.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

bool is_media(const std::filesystem::path& path) {
  const std::filesystem::path text(path_to_string(path));
  return is_image_file(text) || is_video_file(text);
}

// "" for no level, else the level's text.
Result<std::string> level_text(const std::string& tag, const std::filesystem::path& file, const OrganizeRule& rule,
                               const FileFacts& facts, bool media) {
  using R = Result<std::string>;
  // Kept lazy so that a bad time_source fails only when a date tag asks for the time; a rule of
  // "type" and "size" never notices it.
  const auto time_text = [&] { return file_time_string(facts, rule.time_source, file); };
  // Three outcomes: no level at all for a file that is not media, the recorded text when there is
  // one, and the unknown label for media whose value is absent or empty.
  const auto exif_or = [&](const std::optional<std::string>& v, const char* unknown) {
    if (!media) return R::success("");
    return R::success(v && !v->empty() ? *v : std::string(unknown));
  };
  // Unlike the camera tags there is no unknown label here: media without a resolved place simply
  // loses the level.
  const auto place_or_none = [&](auto field) {
    if (!media || !facts.place) return R::success("");
    return R::success(field(*facts.place));
  };
  if (tag == "type") return R::success(file_category(file));
  if (tag == "year" || tag == "month" || tag == "day" || tag == "date") {
    auto t = time_text();
    // The one way this function can fail; every other tag always yields a text, possibly empty.
    if (!t.ok()) return t;
    if (tag == "year") return R::success(year_of(*t.value));
    if (tag == "month") return R::success(month_of(*t.value));
    if (tag == "day") return R::success(day_of(*t.value));
    const std::string& text = *t.value;
    // Takes the first ten characters, not bytes, so a cut never splits a UTF-8 sequence.
    // "2024-05-01 12:30:00" gives "2024-05-01"; "unknown" has only seven characters and gives the
    // fallback label.
    std::size_t end = 0, chars = 0;
    while (end < text.size() && chars < 10) {
      ++end;
      while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
      ++chars;
    }
    return R::success(chars == 10 ? text.substr(0, end) : std::string("未知日期"));
  }
  // A name ending in a dot has the extension "", which adds no level, whereas a name without an
  // extension gets a folder of its own.
  if (tag == "ext") {
    const auto ext = lower_extension(file);
    return R::success(ext ? *ext : std::string("无扩展名"));
  }
  if (tag == "size") return R::success(size_bucket_label(facts.stat.size));
  if (tag == "make") return exif_or(facts.exif ? facts.exif->camera_make : std::nullopt, "未知品牌");
  if (tag == "model") return exif_or(facts.exif ? facts.exif->camera_model : std::nullopt, "未知型号");
  if (tag == "province") return place_or_none([](const geocode::GeoLocation& g) { return g.province; });
  if (tag == "city") return place_or_none([](const geocode::GeoLocation& g) { return g.city; });
  if (tag == "district") return place_or_none([](const geocode::GeoLocation& g) { return g.district; });
  if (tag == "place") return place_or_none([](const geocode::GeoLocation& g) { return g.place.value_or(""); });
  // An unrecognised tag is not an error: it puts the file under this fixed folder.
  return R::success("未知分类");
}

// Creates a folder with its missing parents; the system's text when that fails or the path
// holds something that is not a folder.
Status make_folders(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Status::failure(ec.message());
  // The second check follows links, so a link to a folder is accepted as a folder.
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return Status::failure(std::system_category().message(errno));
  if (!S_ISDIR(st.st_mode)) return Status::failure(std::system_category().message(ENOTDIR));
  return Status::success();
}

struct Collected {
  std::string path;   // as the walk met it
  bool exact = true;  // false: the bytes of its name are not text, and `path` may name another file
};

// The regular files of one source, in walk order; entries inside the target are left out when
// the target lies inside the source.
std::vector<Collected> collect(const std::string& source, const std::optional<std::filesystem::path>& target,
                               bool target_inside) {
  std::vector<Collected> out;
  std::string pruned;  // the folder whose subtree is being left out, with a final '/'
  file_ops::walk(source, [&](const file_ops::WalkEntry& e) {
    if (!pruned.empty()) {
      // The final '/' in the prefix keeps siblings apart: with "/p/out/" pruned, "/p/out/a" is
      // skipped but "/p/outer/a" is not. The first path that does not match ends the pruning,
      // which relies on the walk delivering a folder's contents directly after the folder.
      if (e.path.compare(0, pruned.size(), pruned) == 0) return true;
      pruned.clear();
    }
    if (target_inside && target && e.kind != file_ops::EntryKind::Error) {
      // The canonical form is compared because the target is held in that form too. Once a folder
      // matches, its entries are dropped by the prefix test above without resolving each one.
      if (auto c = canonical_path(e.path); c && is_within(*c, *target)) {
        if (e.kind == file_ops::EntryKind::Folder) pruned = e.path.back() == '/' ? e.path : e.path + "/";
        return true;
      }
    }
    if (e.kind == file_ops::EntryKind::File) out.push_back({e.path, e.exact});
    return true;
  });
  return out;
}

// The answer of a stopped job holds no rows, so the files it did move are written to the log,
// where the user can find every one of them.
void log_moved_before_stop(const std::vector<OrganizeResult>& results) {
  std::string list;
  std::size_t moved = 0;
  for (const auto& r : results) {
    if (!r.success) continue;
    ++moved;
    list += fmt::format("\n{} -> {}", r.source_path, r.target_path);
  }
  log::info(kLogTarget, "文件整理已停止: 已移动 {} 个文件{}", moved, list);
}

}  // namespace

std::string debug_form(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) out += (i ? ", " : "") + quoted(texts[i]);
  return out + "]";
}

std::string debug_form(const OrganizeRule& rule) {
  // Doubled braces are fmt's escape for literal ones.
  return fmt::format("OrganizeRule {{ tags: {}, time_source: {} }}", debug_form(rule.tags), quoted(rule.time_source));
}

ojson to_json(const OrganizeResult& r) {
  ojson o = ojson::object();
  o["source_path"] = r.source_path;
  o["target_path"] = r.target_path;
  o["success"] = r.success;
  o["error"] = opt_string(r.error);
  o["metadata"] = r.metadata ? to_json(*r.metadata) : ojson(nullptr);
  o["process_time_ms"] = r.process_time_ms;
  return o;
}

ojson to_json(const std::vector<OrganizeResult>& rows) {
  ojson a = ojson::array();
  for (const auto& r : rows) a.push_back(to_json(r));
  return a;
}

ojson to_json(const OrganizeProgress& p) {
  ojson o = ojson::object();
  o["total"] = p.total;
  o["processed"] = p.processed;
  o["success_count"] = p.success_count;
  o["fail_count"] = p.fail_count;
  o["current_file"] = opt_string(p.current_file);
  o["percentage"] = p.percentage;
  return o;
}

void emit_organize_progress(const OrganizeProgress& p) { (void)emit_event("organize-progress", to_json(p)); }

Result<std::string> build_target_path(const std::filesystem::path& file, const std::string& target_dir,
                                      const OrganizeRule& rule, const FileFacts& facts) {
  using R = Result<std::string>;
  const auto name = paths::last_component(file.native());
  if (!name) return R::failure("无法获取文件名");
  // Worked out once here, since several tags may need it for the same file.
  const bool media = is_media(file);
  std::filesystem::path dir(target_dir);
  for (const auto& tag : rule.tags) {
    auto level = level_text(tag, file, rule, facts, media);
    if (!level.ok()) return level;
    // An empty level is skipped, making the tree shallower: for the tags type, city, year, a photo
    // without a place goes to 图片/2024.
    if (level.value->empty()) continue;
    // A raw label containing '/' would add extra levels, and one starting with it would replace
    // dir altogether, because /= discards the left side when the right side is absolute.
    dir /= sanitize_file_name(*level.value);
  }
  // The name is free only at the time of this call, so targets cannot be computed for the whole
  // list in advance: two files called a.jpg would both be given the same path.
  return R::success(path_to_string(unique_target_path(dir, *name).path));
}

Result<std::vector<OrganizeResult>> organize_files(const std::vector<std::string>& source_dirs,
                                                   const std::string& target_dir, const OrganizeRule& rule,
                                                   const CancelToken& token, const OrganizeOptions& options) {
  using R = Result<std::vector<OrganizeResult>>;
  const geocode::GeocoderCell& geocoder = options.geocoder ? *options.geocoder : geocode::geocoder_cell();
  log::info(kLogTarget, "开始文件整理: {} 个源目录 -> {}, 规则标签: {}", source_dirs.size(), target_dir,
            debug_form(rule.tags));

  struct stat st {};
  // Created before it is resolved, so that canonical_path below has an existing folder to work on.
  if (::stat(target_dir.c_str(), &st) != 0) {
    std::error_code ec;
    std::filesystem::create_directories(target_dir, ec);
    if (ec) return R::failure("创建目标目录失败: " + ec.message());
  }
  // A target that cannot be resolved is compared as given.
  const std::filesystem::path target_canonical =
      canonical_path(target_dir).value_or(std::filesystem::path(target_dir).lexically_normal());

  std::vector<Collected> files;
  for (const auto& source : source_dirs) {
    struct stat s {};
    // An unusable source is only logged and skipped; the remaining sources are still organised.
    if (::stat(source.c_str(), &s) != 0 || !S_ISDIR(s.st_mode)) {
      log::warn(kLogTarget, "源目录不存在或不是目录: {}", source);
      continue;
    }
    const auto source_canonical = canonical_path(source);
    if (source_canonical && *source_canonical == target_canonical) {
      // Ends the whole job, even if earlier sources were fine. Nothing has been moved yet, because
      // moving starts only after this loop.
      return R::failure(fmt::format("目标目录不能与源目录相同: {}", source));
    }
    // With source /p and target /p/sorted this is true, and collect leaves out /p/sorted;
    // otherwise files sorted by an earlier run would be sorted again.
    const bool target_inside = source_canonical && is_within(target_canonical, *source_canonical);
    log::info(kLogTarget, "读取源目录: {}", source);
    auto found = collect(source, target_canonical, target_inside);
    log::info(kLogTarget, "源目录 {}: 读取 {} 个文件", source, found.size());
    files.insert(files.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  }
  log::info(kLogTarget, "文件整理共读取 {} 个文件", files.size());

  const std::uint64_t total = files.size();
  std::vector<OrganizeResult> results;
  results.reserve(files.size());
  std::uint64_t ok = 0, failed = 0;
  for (std::uint64_t i = 0; i < total; ++i) {
    const Collected& file = files[i];
    const std::string name(paths::last_component(file.path).value_or(file.path));
    // i counts the files already finished, so ok + failed equals it: the event for the fourth of
    // ten files reports 3 processed and names the fourth.
    emit_organize_progress({total, i, ok, failed, name, percent_of(i, total)});
    // Looked at only between files, so a move that has begun is carried through. The event for the
    // file that is now left alone has already gone out.
    if (token.is_cancelled()) {
      log_moved_before_stop(results);
      return R::failure(cancelled_error());
    }

    const Stopwatch watch;
    OrganizeResult row;
    row.source_path = file.path;
    // Closes the row and must be its last use, since the row is moved into results. Each pass that
    // gets this far calls it exactly once, which keeps ok + failed equal to the number of rows.
    const auto finish = [&](bool success) {
      row.success = success;
      row.process_time_ms =
          static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(watch.elapsed()).count());
      (success ? ok : failed) += 1;
      results.push_back(std::move(row));
    };

    // A name whose bytes are not text is known here only by a stand-in that may name another
    // file, so it is never touched.
    auto facts =
        file.exact ? collect_file_metadata(file.path, geocoder) : Result<FileFacts>::failure("获取文件元数据失败");
    if (!facts.ok()) {
      log::error(kLogTarget, "获取文件元数据失败 {}", file.path);
      row.error = "获取文件元数据失败";
      finish(false);
      continue;
    }
    // Stored before the steps that can still fail, so a row whose folder or move fails keeps its
    // metadata.
    row.metadata = facts.value->metadata;
    auto target = build_target_path(file.path, target_dir, rule, *facts.value);
    if (!target.ok()) {
      log::error(kLogTarget, "构建目标路径失败 {}: {}", file.path, target.error);
      row.error = target.error;
      finish(false);
      continue;
    }
    // Set ahead of the attempt: a row that fails from here on still tells where the file was meant
    // to go.
    row.target_path = *target.value;
    const std::filesystem::path to(*target.value);
    const std::filesystem::path folder = to.parent_path();
    if (Status made = make_folders(folder); !made.ok()) {
      log::error(kLogTarget, "创建目标子目录失败 {}: {}", path_to_string(folder), made.error);
      row.error = "创建目录失败: " + made.error;
      finish(false);
      continue;
    }
    if (options.before_move) options.before_move(file.path, to);
    if (Status moved = move_file(file.path, to); !moved.ok()) {
      row.error = "移动文件失败: " + moved.error;
      log::error(kLogTarget, "移动失败 {} -> {}: {}", file.path, row.target_path, *row.error);
      finish(false);
      continue;
    }
    // Logged before finish, which empties the row this line reads.
    log::debug(kLogTarget, "移动: {} -> {}", file.path, row.target_path);
    finish(true);
  }

  log::info(kLogTarget, "文件整理完成: 成功 {}, 失败 {}, 总文件 {}", ok, failed, total);
  // Sent even when the list was empty or files failed; 100 means that all files were handled, not
  // that all were moved. The job likewise returns success, and callers must look at the rows for
  // failures.
  emit_organize_progress({total, total, ok, failed, std::nullopt, 100.0});
  return R::success(std::move(results));
}

}  // namespace orvanta::organize
