#pragma once
// Fixtures of the moving jobs (organise, rename, batch move): photos with chosen EXIF facts, file
// times, a whole folder's contents, a loaded place table, the time zone, and a second file
// system that is small enough to fill.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "geocode/fixture.h"
#include "geocode/geocode.h"
#include "metadata/exif_test_util.h"
#include "metadata/jpeg_segments.h"
#include "support/file_size_cap.h"
#include "support/photos.h"
#include "support/temp_dir.h"

namespace orvanta::testing {

// The process's time zone for one test, restored after it.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ZoneGuard() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  ZoneGuard(const ZoneGuard&) = delete;
  ZoneGuard& operator=(const ZoneGuard&) = delete;

 private:
  std::optional<std::string> old_;
};

inline void set_mtime(const fs::path& p, time_t secs) {
  struct timespec times[2] = {{secs, 0}, {secs, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

// A real JPEG with the EXIF facts given (an empty text leaves the tag out).
struct PhotoFacts {
  std::string make, model, taken;  // taken as "2024:03:05 10:11:12"
  std::optional<std::pair<double, double>> position;
};
inline std::string photo(const PhotoFacts& f, unsigned seed = 1) {
  using namespace metadata::test;
  std::vector<metadata::ExifField> fields;
  if (!f.make.empty()) fields.push_back(field(0, metadata::TagGroup::Tiff, metadata::tag::Make, ascii({f.make})));
  if (!f.model.empty()) fields.push_back(field(0, metadata::TagGroup::Tiff, metadata::tag::Model, ascii({f.model})));
  if (!f.taken.empty()) {
    fields.push_back(field(0, metadata::TagGroup::Exif, metadata::tag::DateTimeOriginal, ascii({f.taken})));
  }
  if (f.position) {
    auto dms = [](double v) -> std::vector<metadata::URational> {
      const auto micro = static_cast<std::uint32_t>(std::abs(v) * 1000000.0 + 0.5);
      return {{micro, 1000000}, {0, 1}, {0, 1}};
    };
    const auto [lat, lon] = *f.position;
    fields.push_back(field(0, metadata::TagGroup::Gps, metadata::tag::GPSLatitudeRef, ascii({lat < 0 ? "S" : "N"})));
    fields.push_back(field(0, metadata::TagGroup::Gps, metadata::tag::GPSLatitude, rationals(dms(lat))));
    fields.push_back(field(0, metadata::TagGroup::Gps, metadata::tag::GPSLongitudeRef, ascii({lon < 0 ? "W" : "E"})));
    fields.push_back(field(0, metadata::TagGroup::Gps, metadata::tag::GPSLongitude, rationals(dms(lon))));
  }
  const std::string jpeg = make_jpeg(32, 24, seed);
  if (fields.empty()) return jpeg;
  return insert_after_app0(jpeg, metadata::build_exif_segment(block_of(fields)));
}

// Every regular file below `dir`, by its path relative to `dir`, with its bytes.
inline std::map<std::string, std::string> contents(const fs::path& dir) {
  std::map<std::string, std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) out[fs::relative(e.path(), dir).string()] = read_bytes(e.path());
  }
  return out;
}

// A place table of a few divisions of Jiangxi, Beijing and Guangdong, published in its own cell.
inline std::unique_ptr<geocode::GeocoderCell> sample_places() {
  auto cell = std::make_unique<geocode::GeocoderCell>();
  auto g = geocode::parse_geodata(geocode::testing::sample_table());
  if (g) cell->publish(std::make_unique<geocode::Geocoder>(std::move(*g)));
  return cell;
}

// A file system of `mib` MiB of its own: a tmpfs mounted on a fresh folder (root only; the
// tests run as root in CI). Where mounting is refused, `mounted()` is false and the folder is
// an ordinary one, and FileSizeCap below stands in for the full disk.
class SmallVolume {
 public:
  explicit SmallVolume(int mib) {
    if (!base_.ok()) return;
    const std::string options = "size=" + std::to_string(mib) + "m,mode=0755";
    mounted_ = ::mount("orvanta-test", base_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  }
  ~SmallVolume() {
    if (mounted_) ::umount2(base_.path().c_str(), MNT_DETACH);
  }
  SmallVolume(const SmallVolume&) = delete;
  SmallVolume& operator=(const SmallVolume&) = delete;
  bool mounted() const { return mounted_; }
  const fs::path& path() const { return base_.path(); }

 private:
  TempDir base_{"/dev/shm"};
  bool mounted_ = false;
};

}  // namespace orvanta::testing
