#pragma once
// The per-file photo operations: each reads the source JPEG whole, rewrites it in memory and
// writes the target only through atomic_create (never over an existing file), after everything else succeeded. They
// never touch the source, share nothing and log nothing.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "metadata/exif.h"
#include "metadata/strip_options.h"
#include "util/file_helpers.h"
#include "util/page_buffer.h"

namespace orvanta::metadata {

// date_source: "filename", "modified" or "specified" (exactly); specified_time is used with
// "specified" only.
Status fix_date_taken(const std::filesystem::path& source, const std::filesystem::path& target,
                      const std::string& date_source, const std::optional<std::string>& specified_time);

Status write_gps(const std::filesystem::path& source, const std::filesystem::path& target, double latitude,
                 double longitude);

Status strip_exif(const std::filesystem::path& source, const std::filesystem::path& target,
                  const StripOptions& options);

// The same three without the writing: the target's bytes or the first error text, nothing
// written. A batch writes them itself, together with the other files (process_image_batch).
Result<std::string> fix_date_taken_bytes(const std::filesystem::path& source, const std::string& date_source,
                                         const std::optional<std::string>& specified_time);
Result<std::string> write_gps_bytes(const std::filesystem::path& source, double latitude, double longitude);
Result<std::string> strip_exif_bytes(const std::filesystem::path& source, const StripOptions& options);

// The buffers one batch worker reuses for all its files, so that a batch allocates them once per
// worker instead of twice per file. A rewrite changes only the segments before the image data:
// the target is a new head followed by the source's unchanged end, never copied.
struct PhotoBuffers {
  PageBuffer source;      // the source file, read whole
  std::string head;       // the target's first bytes
  std::string_view tail;  // the target's other bytes, inside `source`
};

// The same three into `buffers`: on success the target's bytes are `head` then `tail`.
Status fix_date_taken_bytes(const std::filesystem::path& source, const std::string& date_source,
                            const std::optional<std::string>& specified_time, PhotoBuffers& buffers);
Status write_gps_bytes(const std::filesystem::path& source, double latitude, double longitude, PhotoBuffers& buffers);
Status strip_exif_bytes(const std::filesystem::path& source, const StripOptions& options, PhotoBuffers& buffers);

// |v| in degrees -> degrees/1, minutes/1, ten-thousandths of seconds/10000, from
// t = round-half-away(v * 3600 * 10000).
std::array<URational, 3> gps_rationals(double abs_degrees);

// The local time of the file's last modification as "%Y:%m:%d %H:%M:%S".
std::optional<std::string> modified_time_text(const std::filesystem::path& path);

}  // namespace orvanta::metadata
