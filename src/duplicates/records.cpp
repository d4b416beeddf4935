/*
 * Builds the JSON from the inside out: the form of a scan result calls that of a group, which
 * calls that of a file, and list order is kept throughout.
 */
#include "duplicates/records.h"

namespace orvanta::duplicates {

ojson to_json(const DuplicateFile& f) {
  ojson j = ojson::object();
  j["path"] = f.path;
  j["name"] = f.name;
  j["modified"] = f.modified;
  j["is_original"] = f.is_original;
  j["size"] = f.size;
  return j;
}

ojson to_json(const DuplicateGroup& g) {
  ojson j = ojson::object();
  j["md5"] = g.md5;
  j["size"] = g.size;
  // Starts as an array, so a group without files gives [] and not null.
  ojson files = ojson::array();
  for (const auto& f : g.files) files.push_back(to_json(f));
  j["files"] = std::move(files);
  j["kind"] = g.kind;
  return j;
}

ojson to_json(const DuplicateScanResult& r) {
  ojson j = ojson::object();
  j["total_files"] = r.total_files;
  ojson groups = ojson::array();
  for (const auto& g : r.duplicate_groups) groups.push_back(to_json(g));
  j["duplicate_groups"] = std::move(groups);
  j["total_duplicates"] = r.total_duplicates;
  j["wasted_space"] = r.wasted_space;
  return j;
}

}  // namespace orvanta::duplicates
