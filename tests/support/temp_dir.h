#pragma once
// A fresh temporary folder for one test (or benchmark), removed with everything in it when
// the object goes away.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

namespace orvanta::testing {

class TempDir {
 public:
  // Under the system's temporary folder; a test cannot go on without one, so failing aborts.
  TempDir() : TempDir(std::filesystem::temp_directory_path()) {
    if (!ok()) std::abort();
  }
  // Under `base` (another file system, say); ok() tells whether it could be made.
  explicit TempDir(const std::filesystem::path& base) {
    std::string tmpl = (base / "orvanta-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

  // Writes <folder>/<rel> with the given bytes, creating the folders on the way; its path.
  std::filesystem::path write(const std::filesystem::path& rel, std::string_view bytes) const {
    std::filesystem::path p = path_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

 private:
  std::filesystem::path path_;
};

// The whole of a file (empty when it cannot be read).
inline std::string read_bytes(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace orvanta::testing
