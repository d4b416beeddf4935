#pragma once
// The file commands: leaving the window (a web link in the default browser, a file shown in
// its folder; synchronous, never waiting for the program they start), and the folder views.
#include <string>
#include <vector>

#include "commands/arg_records.h"
#include "commands/registry.h"
#include "image_util/image_util.h"

namespace orvanta {

template <>
struct Decoder<image_util::FaceCrop> {
  static image_util::FaceCrop from(const json& v);
};

Outcome open_url(const std::string& url);
Outcome open_in_explorer(const std::string& path);

void register_files_open_commands(Registry& registry);  // open_url, open_in_explorer
// scan_directory {path} -> FileInfo[]; get_directory_stats {paths} -> DirectoryStats.
// Both run on the blocking pool, take no cancel scope and check no paths.
void register_folder_commands(Registry& registry);

// move_files_batch {sources, target} -> BatchResult: the batch move under the cancel scope
// "move", with the event move-progress (sent by the job only).
void register_move_commands(Registry& registry);

// The thumbnails of the result lists: a 96-pixel JPEG data URL of an image opened at 320,
// shown upright (its EXIF orientation applied). Errors are the opener's texts and
// "缩略图生成失败" / "人脸缩略图生成失败". A face thumbnail is cut from the stored frame, which
// the face rectangles refer to, and is not turned.
Outcome thumbnail_of(const std::string& path);
// Every path that gave a thumbnail, once, mapped to its data URL; failed paths are absent.
// The paths are worked on in parallel; the answer does not depend on the order.
ojson thumbnails_of(const std::vector<std::string>& paths);
Outcome face_thumbnail_of(const std::string& path, const image_util::FaceCrop& crop);
// get_thumbnail {path}, get_thumbnails_batch {paths}, get_face_thumbnail {path, crop}: on the
// blocking pool, no cancel scope, no path checks, no log records.
void register_thumbnail_commands(Registry& registry);

}  // namespace orvanta
