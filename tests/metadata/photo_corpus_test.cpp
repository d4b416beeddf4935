// The three photo operations over every camera sample, judged by the independent readers:
// exiftool's structure check finds nothing new in a copy, and exiftool and exiv2 read the same
// maker-note tags from the copy as from the source. Most samples hold only their header, cut
// off after the EXIF segment; their complete segments are put into a real small JPEG first.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include "metadata/photo_ops.h"
#include "support/photos.h"

namespace orvanta::metadata {
namespace {

using orvanta::testing::read_bytes;
using orvanta::testing::run_tool;
using orvanta::testing::TempDir;
using orvanta::testing::write_bytes;
namespace fs = std::filesystem;

// The sample itself when it is complete, else its complete marker segments after the APP0 of a
// real JPEG.
std::string complete_jpeg(const std::string& d) {
  const auto segs = orvanta::testing::segments(d);
  if (!segs.empty() && segs.back().code == 0xDA) return d;
  std::string header;
  for (const auto& s : segs) {
    const std::size_t declared =
        2 + ((std::size_t(static_cast<unsigned char>(s.bytes[2])) << 8) | static_cast<unsigned char>(s.bytes[3]));
    if (s.bytes.size() < declared) break;  // cut off here
    if (s.code >= 0xE1 && s.code <= 0xEF) header += s.bytes;
  }
  return orvanta::testing::insert_after_app0(orvanta::testing::make_jpeg(), header);
}

// exiftool's lines over a folder: per file name, the sorted "[Group] Tag : value" lines.
std::map<std::string, std::vector<std::string>> exiftool_per_file(const std::vector<std::string>& args,
                                                                  const fs::path& dir) {
  std::vector<std::string> argv = {"exiftool"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(dir.string());
  std::map<std::string, std::vector<std::string>> out;
  std::istringstream lines(run_tool(argv));
  std::vector<std::string>* current = nullptr;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("======== ", 0) == 0) {
      current = &out[fs::path(line.substr(9)).filename().string()];
    } else if (current && !line.empty() && line.find("directories scanned") == std::string::npos &&
               line.find("image files read") == std::string::npos) {
      current->push_back(line);
    }
  }
  for (auto& [name, v] : out) std::sort(v.begin(), v.end());
  return out;
}

// exiv2's maker-note lines over a folder: per file name, the sorted "key type count value" lines
// of every group that is not a standard directory.
std::map<std::string, std::vector<std::string>> exiv2_maker_notes(const fs::path& dir) {
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::istringstream lines(run_tool({"exiv2", "-q", "-pa", e.path().string()}));
    auto& v = out[e.path().filename().string()];
    for (std::string line; std::getline(lines, line);) {
      const bool standard = line.rfind("Exif.Image.", 0) == 0 || line.rfind("Exif.Photo.", 0) == 0 ||
                            line.rfind("Exif.GPSInfo.", 0) == 0 || line.rfind("Exif.Iop.", 0) == 0 ||
                            line.rfind("Exif.Thumbnail.", 0) == 0 || line.rfind("Xmp.", 0) == 0 ||
                            line.rfind("Iptc.", 0) == 0;
      if (line.rfind("Exif.", 0) == 0 && !standard) v.push_back(line);
    }
    std::sort(v.begin(), v.end());
  }
  return out;
}

// The structure warnings of one file (the summary line "Validate" aside). A copy ends every
// ASCII value with its NUL, as TIFF asks; where a camera left it out, exiftool names the new
// count in its "Non-standard count (N)" text, so the number is not compared.
std::set<std::string> warnings_of(const std::vector<std::string>& lines) {
  std::set<std::string> out;
  for (std::string l : lines) {
    if (l.find("Warning") == std::string::npos || l.find("Validate") != std::string::npos) continue;
    if (auto at = l.find("Non-standard count ("); at != std::string::npos) {
      l.erase(at + 20, l.find(')', at) - (at + 20));
    }
    out.insert(l);
  }
  return out;
}

TEST(PhotoCorpus, CopiesKeepTheStructureAndTheMakerNotes) {
  REQUIRE_GOEXIF();
  REQUIRE_TOOL("exiftool");
  REQUIRE_TOOL("exiv2");
  TempDir src;
  const char* kOps[] = {"fix-date", "write-gps", "strip-gps"};
  std::map<std::string, TempDir> outs;
  for (const char* op : kOps) outs[op];
  for (const auto& p : orvanta::testing::goexif_samples()) {
    write_bytes(src / p.filename().string(), complete_jpeg(read_bytes(p)));
  }
  for (const auto& e : fs::directory_iterator(src.path())) {
    const auto name = e.path().filename().string();
    const auto date =
        fix_date_taken(e.path(), outs["fix-date"] / name, "specified", std::string("2020:02:03 04:05:06"));
    ASSERT_TRUE(date.ok()) << name << ": " << date.error;
    const auto gps = write_gps(e.path(), outs["write-gps"] / name, 28.682, 115.8579);
    ASSERT_TRUE(gps.ok()) << name << ": " << gps.error;
    const auto strip = strip_exif(e.path(), outs["strip-gps"] / name, {false, true, false, false, false});
    ASSERT_TRUE(strip.ok()) << name << ": " << strip.error;
  }

  const std::vector<std::string> validate = {"-validate", "-warning", "-a", "-G1"};
  const std::vector<std::string> maker = {"-a", "-G1", "-s", "-MakerNotes:all"};
  const auto src_warn = exiftool_per_file(validate, src.path());
  const auto src_maker = exiftool_per_file(maker, src.path());
  const auto src_exiv2 = exiv2_maker_notes(src.path());
  std::size_t with_maker_notes = 0, exiv2_maker_notes_read = 0;
  for (const auto& [name, tags] : src_maker) with_maker_notes += tags.size() > 1 ? 1 : 0;
  for (const auto& [name, lines] : src_exiv2) exiv2_maker_notes_read += lines.empty() ? 0 : 1;
  EXPECT_GE(src_warn.size(), 55u);
  EXPECT_GE(with_maker_notes, 25u);
  EXPECT_GE(exiv2_maker_notes_read, 25u);
  // Known and left as it is: this camera wrote GPSDateStamp without its closing NUL; the copy
  // has it, and exiftool then reports the (now 12-byte) count as non-standard.
  const std::set<std::pair<std::string, std::string>> known = {
      {"2011-05-07-13-02-49-sep-2011-05-07-13-02-49a.jpg",
       "[ExifTool]      Warning                         : Non-standard count () for GPS 0x001d GPSDateStamp"}};

  for (const char* op : kOps) {
    const auto warn = exiftool_per_file(validate, outs[op].path());
    const auto mk = exiftool_per_file(maker, outs[op].path());
    const auto ex = exiv2_maker_notes(outs[op].path());
    ASSERT_EQ(warn.size(), src_warn.size()) << op;
    int new_warnings = 0, copies_warned = 0, maker_changed = 0, exiv2_changed = 0;
    for (const auto& [name, j] : warn) {
      const auto before = warnings_of(src_warn.at(name));
      bool warned = false;
      for (const auto& w : warnings_of(j)) {
        if (!before.count(w) && !known.count({name, w})) {
          warned = true;
          ++new_warnings;
          std::string had;
          for (const auto& b : before) had += "\n  " + b;
          ADD_FAILURE() << op << " " << name << ": " << w << "\nthe source had:" << had;
        }
      }
      copies_warned += warned ? 1 : 0;
      maker_changed += mk.at(name) != src_maker.at(name) ? 1 : 0;
      exiv2_changed += ex.at(name) != src_exiv2.at(name) ? 1 : 0;
      EXPECT_EQ(mk.at(name), src_maker.at(name)) << op << " " << name;
      EXPECT_EQ(ex.at(name), src_exiv2.at(name)) << op << " " << name;
    }
    std::printf(
        "%s: %zu copies, %d with new structure warnings, maker notes changed for exiftool in %d, for exiv2 in %d\n", op,
        warn.size(), copies_warned, maker_changed, exiv2_changed);
    EXPECT_EQ(new_warnings, 0) << op;
  }
}

}  // namespace
}  // namespace orvanta::metadata
