/*
 * Runs one clustering pass from folders to saved persons. Images are collected before the engine
 * is requested, so an empty selection costs no model load. The persons are then loaded under the
 * lock, each image yields zero or more face records, and assign_faces turns these into groups
 * while changing the persons in memory. They reach the disk only after that succeeds, so a
 * cancelled run leaves the stored file as it was.
 */
#include "faces/cluster_job.h"

#include <uuid/uuid.h>

#include <mutex>
#include <system_error>

#include "file_ops/file_ops.h"
#include "image_util/image_util.h"
#include "tasks/cancel.h"
#include "tasks/progress.h"
#include "util/file_helpers.h"
#include "util/log.h"

namespace orvanta::faces {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLogTarget = "orvanta::faces";
constexpr const char* kEvent = "face-cluster-progress";

}  // namespace

std::string new_person_id() {
  uuid_t bytes;
  uuid_generate_random(bytes);
  // 36 characters of hyphenated UUID text and the closing zero.
  char text[37];
  uuid_unparse_lower(bytes, text);
  return text;
}

std::vector<std::string> collect_images(const std::vector<std::string>& folders) {
  std::vector<std::string> out;
  for (const auto& root : folders) {
    std::error_code ec;
    if (fs::status(root, ec).type() == fs::file_type::not_found || ec) continue;
    file_ops::walk(root, [&](const file_ops::WalkEntry& e) {
      const bool kept = e.kind == file_ops::EntryKind::File || e.kind == file_ops::EntryKind::Other;
      // A path that is not valid UTF-8 cannot be named again by its text.
      if (kept && e.exact && is_image_file(e.path)) out.push_back(e.path);
      return true;
    });
  }
  return out;
}

Result<std::vector<PersonGroup>> face_cluster(const std::vector<std::string>& folders, const CancelCheck& cancelled,
                                              const ClusterSetup& setup) {
  using R = Result<std::vector<PersonGroup>>;
  const std::vector<std::string> images = collect_images(folders);
  if (images.empty()) return R::success({});
  auto engine = setup.engine();
  if (!engine.ok()) return R::failure(engine.error);
  FaceAnalyzer& analyzer = **engine.value;

  // Tried once without waiting, so a call made while the lock is taken fails at once. Holding it
  // from load to save keeps another holder's update from being overwritten with older data.
  std::unique_lock lock(PERSONS_LOCK, std::try_to_lock);
  if (!lock.owns_lock()) return R::failure("正在更新人物记录，请稍后再试");
  std::vector<Person> persons = load_persons(setup.persons);

  const std::uint64_t n = images.size();
  std::vector<FaceRecord> faces;
  for (std::uint64_t i = 0; i < n; ++i) {
    if (cancelled && cancelled()) return R::failure(cancelled_error());
    const std::string& path = images[i];
    // Sent before the image is worked on, so `i` counts finished images; the full count is sent
    // only after the save.
    emit_progress(kEvent, ProgressPayload{n, i, path, percent_of(i, n)});
    auto img = image_util::open_image(path, kFaceHint);
    // An image that cannot be opened or searched is left out and the run goes on; a failed feature
    // costs only that one face.
    if (!img.ok()) continue;
    auto boxes = analyzer.detect_faces(*img.value);
    if (!boxes.ok()) continue;
    const fs::path p(path);
    const std::string name = p.has_filename() ? path_to_string(p.filename()) : path;
    // The crop is stored as fractions of the opened image, whatever its pixel size: a box at x =
    // 100 in an image 400 wide gives 0.25.
    const auto W = static_cast<float>(img.value->width), H = static_cast<float>(img.value->height);
    for (const FaceBox& box : *boxes.value) {
      auto emb = analyzer.extract_embedding(*img.value, box);
      if (!emb.ok()) {
        log::debug(kLogTarget, "特征提取失败 {}: {}", path, emb.error);
        continue;
      }
      faces.push_back(FaceRecord{path, name, std::move(*emb.value),
                                 FaceCrop{static_cast<float>(box.x) / W, static_cast<float>(box.y) / H,
                                          static_cast<float>(box.w) / W, static_cast<float>(box.h) / H}});
    }
  }
  // Without faces no person has changed, so the save and the final progress event are both
  // skipped.
  if (faces.empty()) return R::success({});

  auto groups = assign_faces(persons, faces, setup.new_id ? setup.new_id : new_person_id, cancelled);
  if (!groups) return R::failure(cancelled_error());
  // A failed save fails the whole call, so groups naming persons that were not stored are never
  // answered.
  if (Status saved = save_persons(persons, setup.persons); !saved.ok()) return R::failure(saved.error);
  emit_progress(kEvent, ProgressPayload{n, n, std::nullopt, 100.0});
  return R::success(std::move(*groups));
}

}  // namespace orvanta::faces
