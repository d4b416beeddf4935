#pragma once
// The face-clustering job: walk the folders, find and describe the faces, match them to the
// stored persons, group the rest into new persons, save faces.json and answer the groups.
// Runs on one blocking-pool thread; PERSONS_LOCK is held from the moment the engine is ready
// to the end, on every path.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "faces/analyzer.h"
#include "faces/cluster.h"

namespace orvanta::faces {

struct ClusterSetup {
  std::filesystem::path persons = persons_file();
  // The engine, made on first use; an error text when it cannot be made.
  std::function<Result<FaceAnalyzer*>()> engine;
  // The id of a new person (a random UUID v4 unless a test fixes it).
  std::function<std::string()> new_id;
};

// A new random UUID version 4, hyphenated lower case.
std::string new_person_id();

// The images of the folders, in walk order, folder after folder (names beginning with "."
// skipped, links below a root not followed, unreadable roots skipped).
std::vector<std::string> collect_images(const std::vector<std::string>& folders);

// Errors: the engine's text, "正在更新人物记录，请稍后再试", "[CANCELLED] 用户已取消操作",
// save_persons' texts.
Result<std::vector<PersonGroup>> face_cluster(const std::vector<std::string>& folders, const CancelCheck& cancelled,
                                              const ClusterSetup& setup);

}  // namespace orvanta::faces
