#pragma once
// Matching faces against the stored persons and grouping the rest into new persons. Pure
// functions over feature vectors (plain data, safe on any thread); the clustering job
// (cluster_job.h) feeds them.
//
// Distance of two vectors: d = 1 - (a . b), the dot product over the length the two have in
// common, summed in 32-bit floats from the first element to the last; similarity = 1 - d.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "faces/persons.h"
#include "image_util/image_util.h"

namespace orvanta::faces {

// Set for the shipped feature model on labelled faces (models/README.md has the measurements):
// its vectors of different persons lie close together (median similarity 0.90), so both
// limits are strict. Splitting a person can be mended with a merge; mixing two cannot.
inline constexpr float kMatchThreshold = 0.96f;    // similarity, at least
inline constexpr float kClusterThreshold = 0.03f;  // distance, at most

float face_distance(std::span<const float> a, std::span<const float> b);
inline float face_similarity(std::span<const float> a, std::span<const float> b) { return 1.0f - face_distance(a, b); }

using image_util::FaceCrop;

// One face found in a run.
struct FaceRecord {
  std::string path;
  std::string name;
  std::vector<float> embedding;
  FaceCrop crop;
};

// True when the job should stop (its token is marked).
using CancelCheck = std::function<bool()>;

// For each vector the index of its cluster's representative (single linkage: pairs at
// distance <= threshold are joined). The same answer as the plain pair loop below, computed in
// blocks on the data-parallel pool. Nothing when `cancelled` answered true on the way.
std::optional<std::vector<std::size_t>> cluster_embeddings(const std::vector<std::vector<float>>& vectors,
                                                           float threshold, const CancelCheck& cancelled = {});
// The plain loop: every pair j < k in order, joined through a union-find forest (the root of
// j's tree attached to the root of k's, path halving). The reference the fast one must equal.
std::vector<std::size_t> cluster_embeddings_pairwise(const std::vector<std::vector<float>>& vectors, float threshold);

// "人物{n}" with the smallest n >= 1 that no name "人物<u32>" (optional "+", digits) uses.
std::string next_person_name(const std::vector<Person>& persons);

// The index of the person a face goes to: the best similarity >= kMatchThreshold among the
// confirmed persons, else among the others (earlier wins a tie); persons with an empty
// centroid, or one whose length is not the face's, are not compared.
std::optional<std::size_t> match_person(const std::vector<Person>& persons, std::span<const float> face);

// One face of a group in the answer.
struct FacePhoto {
  std::string path;
  std::string name;
  float similarity = 0;
  FaceCrop crop;
};
struct PersonGroup {
  std::string id;
  std::string name;
  bool confirmed = false;
  std::vector<FacePhoto> photos;
};

// Steps after the faces are found: match each face against the stored persons (updating the
// matched person at once), cluster the rest into new persons appended to `persons`, and build
// the sorted groups. `new_id` makes the id of each new person. Nothing when cancelled.
std::optional<std::vector<PersonGroup>> assign_faces(std::vector<Person>& persons, const std::vector<FaceRecord>& faces,
                                                     const std::function<std::string()>& new_id,
                                                     const CancelCheck& cancelled = {});

// The groups as the command answers them (compact JSON text).
std::string write_groups(const std::vector<PersonGroup>& groups);

}  // namespace orvanta::faces
