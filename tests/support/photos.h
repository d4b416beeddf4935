#pragma once
// Photo fixtures: the sample photos of the goexif package, small real JPEGs made with
// libjpeg-turbo, hand-built segment layouts, and the independent checkers (exiftool, exiv2)
// run with an argv.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/jpeg_writer.h"
#include "support/temp_dir.h"

extern char** environ;

namespace orvanta::testing {

namespace fs = std::filesystem;

inline const fs::path kGoexifDir = "/usr/share/gocode/src/github.com/rwcarlsen/goexif/exif";

// The sample folder, or none when the package is not installed.
inline std::optional<fs::path> goexif_dir() {
  if (fs::exists(kGoexifDir / "sample1.jpg")) return kGoexifDir;
  return std::nullopt;
}
#define REQUIRE_GOEXIF()                  \
  if (::orvanta::testing::goexif_dir()) { \
  } else                                  \
    FAIL() << "sample photos absent: install golang-github-rwcarlsen-goexif-dev (tools/setup)"

// All sample JPEGs (the corrupt trio excluded), sorted.
inline std::vector<fs::path> goexif_samples() {
  std::vector<fs::path> out;
  if (!goexif_dir()) return out;
  out.push_back(kGoexifDir / "sample1.jpg");
  for (const auto& e : fs::directory_iterator(kGoexifDir / "samples")) {
    if (e.path().extension() == ".jpg") out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}
inline std::vector<fs::path> goexif_corrupt() {
  return {kGoexifDir / "corrupt/huge_tag_exif.jpg", kGoexifDir / "corrupt/max_uint32_exif.jpg",
          kGoexifDir / "corrupt/infinite_loop_exif.jpg"};
}

inline void write_bytes(const fs::path& p, std::string_view bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A real baseline JPEG of noise, encoded by libjpeg-turbo (SOI, APP0 JFIF, DQT, SOF0, DHT, SOS...).
inline std::string make_jpeg(int width = 64, int height = 48, unsigned seed = 1) {
  std::mt19937 rng(seed);
  return encode_jpeg(width, height, 3, 85, [&](int, unsigned char* row) {
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * 3; ++i) row[i] = static_cast<unsigned char>(rng());
  });
}

// True when libjpeg decodes the whole image without a warning.
inline bool decodes_cleanly(const std::string& jpeg) {
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  err.error_exit = [](j_common_ptr) { throw std::runtime_error("libjpeg error"); };
  err.emit_message = [](j_common_ptr cinfo, int level) {
    if (level < 0) cinfo->err->num_warnings++;
  };
  try {
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(jpeg.data()), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&d, TRUE);
    jpeg_start_decompress(&d);
    std::vector<unsigned char> row(static_cast<std::size_t>(d.output_width) * d.output_components);
    while (d.output_scanline < d.output_height) {
      JSAMPROW r = row.data();
      jpeg_read_scanlines(&d, &r, 1);
    }
    jpeg_finish_decompress(&d);
    const bool clean = err.num_warnings == 0;
    jpeg_destroy_decompress(&d);
    return clean;
  } catch (...) {
    jpeg_destroy_decompress(&d);
    return false;
  }
}

// One marker segment: the code and its bytes (marker, length and payload).
struct Segment {
  unsigned code;
  std::string bytes;
};
// The segments up to SOS (which is returned with everything after it), by the plain rules.
inline std::vector<Segment> segments(const std::string& d) {
  std::vector<Segment> out;
  std::size_t i = 2;
  while (i + 4 <= d.size() && static_cast<unsigned char>(d[i]) == 0xFF) {
    const unsigned code = static_cast<unsigned char>(d[i + 1]);
    if (code == 0xDA || code == 0xD9) {
      out.push_back({code, d.substr(i)});
      break;
    }
    const std::size_t len =
        (std::size_t(static_cast<unsigned char>(d[i + 2])) << 8) | static_cast<unsigned char>(d[i + 3]);
    out.push_back({code, d.substr(i, 2 + len)});
    i += 2 + len;
  }
  return out;
}
inline bool is_exif(const Segment& s) {
  return s.code == 0xE1 && s.bytes.compare(4, 6, std::string("Exif\0\0", 6)) == 0;
}
// The bytes with every EXIF segment removed.
inline std::string without_exif(const std::string& d) {
  std::string out = d.substr(0, 2);
  for (const auto& s : segments(d)) {
    if (!is_exif(s)) out += s.bytes;
  }
  return out;
}
// A segment from a code and a payload.
inline std::string seg(unsigned code, std::string_view payload) {
  std::string s;
  s += char(0xFF);
  s += char(code);
  const std::size_t len = payload.size() + 2;
  s += char(len >> 8);
  s += char(len & 0xFF);
  s += payload;
  return s;
}
// Puts `segment` right after the APP0 run of a JPEG (replacing nothing).
inline std::string insert_after_app0(const std::string& jpeg, const std::string& segment) {
  std::string out = jpeg.substr(0, 2);
  bool placed = false;
  for (const auto& s : segments(jpeg)) {
    if (!placed && s.code != 0xE0) {
      out += segment;
      placed = true;
    }
    out += s.bytes;
  }
  return out;
}
// The first APP1 EXIF segment of a file (also of a file cut off after it).
inline std::string first_exif_segment(const std::string& d) {
  for (const auto& s : segments(d)) {
    if (is_exif(s)) return s.bytes;
  }
  return {};
}

// Runs a program with an argv; its standard output, and the exit status in `status`.
inline std::string run_tool(const std::vector<std::string>& argv, int* status = nullptr) {
  int out_pipe[2];
  if (pipe(out_pipe) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&fa, out_pipe[0]);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(out_pipe[1]);
  std::string out;
  if (rc == 0) {
    char buf[4096];
    ssize_t n;
    while ((n = read(out_pipe[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  }
  close(out_pipe[0]);
  int st = -1;
  if (rc == 0) waitpid(pid, &st, 0);
  if (status) *status = rc == 0 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}
inline bool have_tool(const char* name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (!dir.empty() && access((fs::path(dir) / name).c_str(), X_OK) == 0) return true;
  }
  return false;
}
#define REQUIRE_TOOL(name)                   \
  if (::orvanta::testing::have_tool(name)) { \
  } else                                     \
    FAIL() << name << " absent: install it with tools/setup"

}  // namespace orvanta::testing
