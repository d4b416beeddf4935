/*
 * Opens links and folders from the window, lists and measures folders, moves files in batches and
 * makes thumbnails. The two open commands answer synchronously; the others decode their arguments,
 * run a job on the blocking pool and answer from its continuation. Only the batch move takes a
 * cancel scope and checks its paths before starting. The thumbnail functions share one route: open
 * the image at a reduced size, turn or crop it, and encode it as a data URL.
 */
#include "commands/files.h"

#include <fmt/format.h>

#include <tbb/parallel_for.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

#include "commands/flow.h"
#include "file_ops/file_ops.h"
#include "file_ops/move_files.h"
#include "image_util/image_util.h"
#include "image_util/resample.h"
#include "metadata/exif.h"
#include "platform/launcher.h"
#include "util/durations.h"
#include "util/log.h"
#include "util/stopwatch.h"

namespace orvanta {

image_util::FaceCrop Decoder<image_util::FaceCrop>::from(const json& v) {
  RecordReader r(v, "struct FaceCrop");
  // The four numbers are read in the order x, y, w, h, since braces evaluate left to right.
  return image_util::FaceCrop{r.field<float>("x"), r.field<float>("y"), r.field<float>("w"), r.field<float>("h")};
}

namespace {
constexpr const char* LOG_TARGET = "orvanta::commands::files";

bool starts_with(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

constexpr std::uint32_t kThumbnailHint = 320;
constexpr std::uint32_t kThumbnailSide = 96;
// Enough of the file's head for the EXIF block of a JPEG (one APP1 segment at most 64 KiB,
// after at most a few other segments).
constexpr std::size_t kExifHead = std::size_t{256} * 1024;

// The EXIF orientation of the primary image, 1 when there is none or it cannot be read.
int stored_orientation(const std::string& path) {
  // Each failure on the way, from an unreadable file to a tag of an unexpected type, ends in 1, so
  // a thumbnail is still made, just not turned.
  std::ifstream in(path, std::ios::binary);
  if (!in) return 1;
  std::string head(kExifHead, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  // A file shorter than the buffer leaves zero bytes behind its content; cutting to the count
  // actually read keeps them away from the parser.
  head.resize(static_cast<std::size_t>(in.gcount()));
  auto block = metadata::parse_exif(metadata::MemorySource(head));
  if (!block.ok()) return 1;
  const auto* f = block.value->find(0, metadata::TagGroup::Tiff, metadata::tag::Orientation);
  if (f == nullptr) return 1;
  // Only a tag stored as short values counts, and of several values the first is taken.
  if (const auto* v = std::get_if<metadata::ShortValue>(&f->value); v && !v->values.empty()) return v->values[0];
  return 1;
}

// Moves the image out of opened, so the caller must have tested it for success and must not use
// its image afterwards. The orientation comes from a second, separate read of the file at path.
std::optional<std::string> upright_thumbnail(const std::string& path, Result<image_util::Image>& opened) {
  return image_util::encode_thumbnail(std::move(*opened.value), kThumbnailSide, stored_orientation(path));
}
}  // namespace

Outcome open_url(const std::string& url) {
  if (!starts_with(url, "https://") && !starts_with(url, "http://")) {
    return Outcome::failure(fmt::format("不支持的链接: {}", url));
  }
  log::debug(LOG_TARGET, "打开链接: {}", url);
  if (Status s = platform::launcher().open_url(url); !s.ok())
    return Outcome::failure(fmt::format("打开浏览器失败: {}", s.error));
  return Outcome::success();
}

Outcome open_in_explorer(const std::string& path) {
  log::debug(LOG_TARGET, "打开资源管理器: {}", path);
  std::filesystem::path p(path);
  // Refused before the file system is asked, because a relative path would be looked up from the
  // program's working directory.
  if (!p.is_absolute()) return Outcome::failure(fmt::format("非法路径（必须是绝对路径）: {}", path));
  std::error_code ec;
  auto st = std::filesystem::status(p, ec);  // links followed
  // A link whose target is gone and a status that cannot be read give the same answer as a missing
  // file. The error_code overload keeps such failures from throwing.
  if (ec || !std::filesystem::exists(st)) return Outcome::failure(fmt::format("文件不存在: {}", path));
  if (Status s = platform::launcher().show_in_folder(p); !s.ok()) {
    return Outcome::failure(fmt::format("打开资源管理器失败: {}", s.error));
  }
  return Outcome::success();
}

void register_files_open_commands(Registry& registry) {
  registry.add_sync("open_url", [](const Args& a) { return open_url(a.get<std::string>("url")); });
  registry.add_sync("open_in_explorer",
                    [](const Args& a) { return open_in_explorer(native_path(a.get<std::string>("path"))); });
}

void register_folder_commands(Registry& registry) {
  registry.add_async("scan_directory", [](const Args& a, const Reply& reply) {
    auto path = native_path(a.get<std::string>("path"));
    log::info(LOG_TARGET, "扫描目录: {}", path);
    const Stopwatch watch;
    run_blocking_unscoped(
        [path, watch]() {
          // Written straight to text: a tree of 100,000 records costs more than the walk.
          auto listing = file_ops::scan_files_json(path);
          // Measured from before the job was queued, so time spent waiting for a worker is part of
          // it.
          log::info(LOG_TARGET, "扫描完成: {} 个文件, 耗时 {}", listing.count, format_duration(watch.elapsed()));
          return Outcome::success_text(std::move(listing.json));
        },
        [reply](Outcome out) { send_outcome(reply, std::move(out)); });
  });
  registry.add_async("get_directory_stats", [](const Args& a, const Reply& reply) {
    auto paths = native_paths(a.get<std::vector<std::string>>("paths"));
    log::info(LOG_TARGET, "获取目录统计: {} 个路径", paths.size());
    run_blocking_unscoped(
        [paths]() {
          auto result = file_ops::directory_stats(paths);
          if (!result.ok()) return Outcome::failure(result.error);
          const auto& s = *result.value;
          log::info(LOG_TARGET, "目录统计: {} 文件, {} 目录, {} 字节", s.total_files, s.total_dirs, s.total_size);
          return Outcome::success(file_ops::to_json(s));
        },
        [reply](const Outcome& out) { send_outcome(reply, out); });
  });
}

void register_move_commands(Registry& registry) {
  registry.add_async("move_files_batch", [](const Args& a, const Reply& reply) {
    auto sources = native_paths(a.get<std::vector<std::string>>("sources"));
    auto target = native_path(a.get<std::string>("target"));
    log::info(LOG_TARGET, "批量移动: {} 个文件 -> {}", sources.size(), target);
    // The target only has to be absolute; the sources must also not be folders. One bad path
    // refuses the whole batch before anything moves. The paths are converted first, so the check
    // sees the same strings as the job.
    if (Status s = check_paths({target}, sources); !s.ok()) return reply.error(s.error);
    run_blocking_task(
        "move",
        [sources, target](const CancelToken& token) {
          return Outcome(file_ops::move_files(sources, target, token).transform([](const BatchResult& r) {
            return write_batch_result(r);
          }));
        },
        [reply](const Outcome& out) {
          if (!out.ok()) {
            log::error(LOG_TARGET, "移动失败: {}", *out.error);
          } else {
            // Both keys are read untested and must stay in what write_batch_result produces.
            log::info(LOG_TARGET, "批量移动完成: {}/{} 个文件", out.value["success_count"].get<std::uint64_t>(),
                      out.value["total"].get<std::uint64_t>());
          }
          send_outcome(reply, out);
        });
  });
}

Outcome thumbnail_of(const std::string& path) {
  auto opened = image_util::open_image(path, kThumbnailHint);
  if (!opened.ok()) return Outcome::failure(opened.error);
  auto url = upright_thumbnail(path, opened);
  if (!url) return Outcome::failure("缩略图生成失败");
  return Outcome::success(*url);
}

ojson thumbnails_of(const std::vector<std::string>& paths) {
  // Each distinct path once; equal paths would only give the same thumbnail again.
  std::vector<const std::string*> distinct;
  {
    // The views in this map and the pointers in distinct refer to the strings in paths, which
    // stays unchanged during the call.
    std::map<std::string_view, bool> seen;
    for (const auto& p : paths) {
      if (seen.emplace(p, true).second) distinct.push_back(&p);
    }
  }
  // One slot for each distinct path, so the parallel tasks write to different elements and need no
  // lock.
  std::vector<std::optional<std::string>> urls(distinct.size());
  tbb::parallel_for(std::size_t(0), distinct.size(), [&](std::size_t i) {
    // An exception leaving the body would make parallel_for cancel the remaining work and rethrow,
    // costing the other paths their thumbnails.
    try {
      auto opened = image_util::open_image(*distinct[i], kThumbnailHint);
      if (opened.ok()) urls[i] = upright_thumbnail(*distinct[i], opened);
    } catch (const std::exception&) {
      // One path's trouble (memory) costs only that path its thumbnail.
    }
  });
  ojson out = ojson::object();
  // The object is filled after the parallel part, on one thread. For paths a, b, a where b cannot
  // be opened, the result holds the single key a.
  for (std::size_t i = 0; i < distinct.size(); ++i) {
    if (urls[i]) out[*distinct[i]] = std::move(*urls[i]);
  }
  return out;
}

Outcome face_thumbnail_of(const std::string& path, const image_util::FaceCrop& crop) {
  auto opened = image_util::open_image(path, kThumbnailHint);
  if (!opened.ok()) return Outcome::failure(opened.error);
  auto img = std::move(*opened.value);
  // The rectangle is worked out from the size of the opened image, which may be smaller than the
  // file's own. No rectangle means no thumbnail.
  auto rect = image_util::face_rectangle(img.width, img.height, crop);
  if (!rect) return Outcome::failure("人脸缩略图生成失败");
  auto face = image_util::crop(img, rect->left, rect->top, rect->width, rect->height);
  // Lets go of the full frame before encoding, so only the cut-out stays in memory. The cut-out
  // must therefore own its pixels.
  img = {};
  auto url = image_util::encode_thumbnail(std::move(face), kThumbnailSide);
  if (!url) return Outcome::failure("人脸缩略图生成失败");
  return Outcome::success(*url);
}

void register_thumbnail_commands(Registry& registry) {
  registry.add_async("get_thumbnail", [](const Args& a, const Reply& reply) {
    auto path = a.get<std::string>("path");
    run_blocking_unscoped([path]() { return thumbnail_of(path); },
                          [reply](Outcome out) { send_outcome(reply, std::move(out)); });
  });
  registry.add_async("get_thumbnails_batch", [](const Args& a, const Reply& reply) {
    // Taken as sent, without native_path, so the keys of the answer are the very strings the
    // caller knows.
    auto paths = a.get<std::vector<std::string>>("paths");
    run_blocking_unscoped([paths]() { return Outcome::success(thumbnails_of(paths)); },
                          [reply](Outcome out) { send_outcome(reply, std::move(out)); });
  });
  registry.add_async("get_face_thumbnail", [](const Args& a, const Reply& reply) {
    auto path = a.get<std::string>("path");
    auto crop = a.get<image_util::FaceCrop>("crop");
    run_blocking_unscoped([path, crop]() { return face_thumbnail_of(path, crop); },
                          [reply](Outcome out) { send_outcome(reply, std::move(out)); });
  });
}

}  // namespace orvanta
