#pragma once
// Byte-level rewriting of JPEG files held in memory: the EXIF segment replaced, metadata
// segments filtered out, fields edited and written back. Pure functions, safe on any thread.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "metadata/exif.h"
#include "metadata/strip_options.h"

namespace orvanta::metadata {

inline constexpr const char* kNotJpeg = "不是有效的JPEG文件";
inline constexpr const char* kBadSegments = "JPEG段结构异常";
inline constexpr const char* kUnreadableExif = "EXIF数据解析失败，已跳过以保护原有元数据";
inline constexpr const char* kExifTooLarge = "EXIF数据过大，无法写入";

// "仅支持 JPG 格式" unless the last component's extension is jpg or jpeg (any case).
Status ensure_jpg(std::string_view path);

// At least 4 bytes beginning FF D8.
bool is_jpeg(std::string_view bytes);

// A strict scan for an APP1 segment carrying the EXIF signature; false at anything unexpected.
bool has_exif_segment(std::string_view jpeg);

// FF E1, the length, "Exif\0\0" and the TIFF block (at most kMaxTiffBlock bytes).
std::string build_exif_segment(std::string_view tiff);

// Drops every EXIF segment and, when `segment` is given, inserts it after the leading run of
// APP0 segments. Every other byte is kept. "JPEG段结构异常" when a segment length runs past the
// data, or when a segment was asked for but the walk stopped before it could be placed.
Result<std::string> replace_exif_segment(std::string_view jpeg, const std::optional<std::string>& segment);

// Drops the EXIF, XMP and Photoshop segments that `options.exif`, `.xmp` and `.photoshop`
// select, and with `.exif` or `.camera` the vendors' metadata segments (every APPn but JFIF,
// ICC profile, MPF, Adobe, APP1 and APP13). "JPEG段结构异常" on a segment length past the
// data, and when the walk stops at a damaged marker before the image data while there was
// something to drop (what follows could still hold metadata).
Result<std::string> filter_jpeg_segments(std::string_view jpeg, const StripOptions& options);

// Turns the field list read from a file into the list to write.
using FieldEdit = std::function<void(std::vector<ExifField>&)>;

// Reads the fields, refuses unreadable metadata, applies the edit and writes the new block into
// the JPEG in the source's byte order (big-endian for a file without EXIF). An edited list with
// nothing the writer would take removes the EXIF segment.
Result<std::string> rewrite_exif_fields(std::string_view jpeg, const FieldEdit& edit);

// The same three without copying what they keep unchanged at the end (the image data, some
// megabytes): the new bytes are `head` followed by `jpeg.substr(tail_from)`. `head` is the
// caller's buffer (emptied first, its capacity kept, so that a batch worker reuses one for all
// its files) and must not overlap `jpeg`; after a failure neither holds anything of use. The head
// is never longer than `tail_from` when only segments are dropped (filter_jpeg_segments).
Status replace_exif_segment(std::string_view jpeg, const std::optional<std::string>& segment, std::string& head,
                            std::size_t& tail_from);
Status filter_jpeg_segments(std::string_view jpeg, const StripOptions& options, std::string& head,
                            std::size_t& tail_from);
Status rewrite_exif_fields(std::string_view jpeg, const FieldEdit& edit, std::string& head, std::size_t& tail_from);

}  // namespace orvanta::metadata
