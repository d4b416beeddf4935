#pragma once
// Shared file helpers: stateless, lock-free, log-free, safe on any thread.
// Errors go back to the caller as text; only atomic_write words its own.
#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace orvanta {

namespace fs = std::filesystem;

// Extension: the text after the last dot, unless that dot is the first character.
// "photo.JPG" -> "JPG", "archive.tar.gz" -> "gz", ".jpg" and "README" -> none, "a." -> "".
std::optional<std::string> file_extension(std::string_view name);
// The name without its last dot and extension ("a.tar.gz" -> "a.tar", ".bashrc" -> ".bashrc").
std::string file_stem(std::string_view name);

// Writes `bytes` to a unique temporary file beside `target`, syncs it and renames it over the
// target. Readers see the old or the new whole file. Errors: "写入临时文件失败: {}",
// "替换文件失败: {}"; no temporary file is left behind on any failure.
Status atomic_write(const fs::path& target, std::string_view bytes);

// The same for a new file: the target is put in place only if no entry of that name exists
// ("目标文件已存在: {}" otherwise), so a name taken meanwhile is never overwritten.
Status atomic_create(const fs::path& target, std::string_view bytes);

// A new file written under a temporary name, to be put in place later with others: a batch
// writes all its files first (stage_create), makes them durable together (sync_staged, on any
// thread), and only then gives each its final name (place_staged) and syncs the folder once
// (sync_folder). No final name ever holds a partial file, and none is given before the data is
// on disk. Every failing step removes the temporary file, so a file that fails leaves nothing.
struct StagedFile {
  fs::path target;
  fs::path temp;  // empty once placed or discarded
};

// Writes `bytes` to a new exclusive temporary file beside `target` ("<name>.<random>.tmp") and
// starts writing it to disk. Error: "写入临时文件失败: {}".
Status stage_create(const fs::path& target, std::string_view bytes, StagedFile& staged);
// The same for a file written in two pieces, `head` then `tail`.
Status stage_create(const fs::path& target, std::string_view head, std::string_view tail, StagedFile& staged);
// Waits until the staged file's data is on disk. Error: "写入临时文件失败: {}".
Status sync_staged(StagedFile& staged);
// Gives the staged file its final name, only where no entry of that name exists. Errors:
// "目标文件已存在: {}", "替换文件失败: {}".
Status place_staged(StagedFile& staged);
// Removes the temporary file, if any.
void discard_staged(StagedFile& staged);
// Makes the renames in a folder durable; a folder that refuses is not reported.
void sync_folder(const fs::path& dir);

// Turns free text (a category, person or template text) into a usable file or folder name.
std::string sanitize_file_name(std::string_view text);

struct UniqueTarget {
  std::string name;
  fs::path path;
};
// A name in `dir` that does not exist: the name itself, else stem_1 .. stem_999 + tail,
// else stem_<unix seconds>[_n] + tail. The numbered names are searched by doubling and halving
// (a few stats however many same-named files the folder holds): with the suffixes taken as a
// run from _1, the first free one. Creates and reserves nothing.
UniqueTarget unique_target_path(const fs::path& dir, std::string_view name);

// Moves a file and never overwrites: "目标文件已存在: {}" when the target exists. Across
// volumes it copies to an exclusive temporary name in the target folder, syncs it, renames it
// into place, keeps modification time and mode, and only then deletes the source.
Status move_file(const fs::path& src, const fs::path& dst);

// Copies a file to a new name and never overwrites: "目标文件已存在: {}" when the target exists,
// also when it was taken while the copy was written. The copy is written under an exclusive
// temporary name in the target folder, keeps modification time and mode, is synced and only
// then gets its name, so the name never holds a partial file; a failure leaves nothing behind.
// Other failures: the system's text.
Status copy_file_new(const fs::path& src, const fs::path& dst);

// The canonical absolute form of an existing path (links resolved), or none.
std::optional<fs::path> canonical_path(const fs::path& path);
// True when `inner` is `outer` or lies below it, compared component by component.
bool is_within(const fs::path& inner, const fs::path& outer);

bool is_image_file(const fs::path& path);
bool is_video_file(const fs::path& path);

// A file time as UTC "%Y-%m-%d %H:%M:%S" (fractions truncated), or "unknown" before 1970.
std::string format_file_time(const struct timespec& t);

// A path as UTF-8 text; invalid sequences become U+FFFD.
std::string path_to_string(const fs::path& path);
// Any bytes as valid UTF-8; invalid sequences become U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace orvanta
