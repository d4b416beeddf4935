#pragma once
// The records of the duplicate scan and their JSON forms (keys in the order written here).
// Plain values: safe on any thread as any value is.
#include <cstdint>
#include <string>
#include <vector>

#include "util/json.h"

namespace orvanta::duplicates {

// One collected file of the size and exact modes.
struct ScannedFile {
  std::string path;
  std::string name;
  std::string modified;  // format_file_time of the last-write time
  std::uint64_t size = 0;
};

struct DuplicateFile {
  std::string path;
  std::string name;
  std::string modified;
  bool is_original = false;
  std::uint64_t size = 0;
};

struct DuplicateGroup {
  std::string md5;  // the group key
  std::uint64_t size = 0;
  std::vector<DuplicateFile> files;
  std::string kind;  // "exact", "size" or "similar"
};

struct DuplicateScanResult {
  std::uint64_t total_files = 0;
  std::vector<DuplicateGroup> duplicate_groups;
  std::uint64_t total_duplicates = 0;
  std::uint64_t wasted_space = 0;
};

// A file whose whole content was hashed.
struct HashedFile {
  std::string md5;
  std::uint64_t size = 0;
  DuplicateFile file;
};

ojson to_json(const DuplicateFile& f);
ojson to_json(const DuplicateGroup& g);
ojson to_json(const DuplicateScanResult& r);

}  // namespace orvanta::duplicates
