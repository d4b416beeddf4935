#pragma once
// The face commands: face_cluster_async (persons from the faces of the photos in folders),
// rename_person and merge_persons (synchronous person edits), archive_by_person (copies of each
// person's photos in a folder named after them).
#include "commands/registry.h"
#include "faces/archive.h"

namespace orvanta {

template <>
struct Decoder<faces::ArchiveGroup> {
  static faces::ArchiveGroup from(const json& v);
};

void register_faces_commands(Registry& registry);

}  // namespace orvanta
