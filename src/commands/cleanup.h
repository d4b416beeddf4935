#pragma once
// The low-quality image commands, both under the scope "cleanup":
// scan_low_quality_images_async {paths, detectTypes, varianceThreshold, minDimension} ->
// LowQualityScanResult (events lowquality-scan-progress and lowquality-scan-result; no path
// checks), and delete_low_quality_images_async {files} -> BatchResult (event
// lowquality-delete-progress; every path absolute and no folder).
#include "commands/registry.h"

namespace orvanta {

void register_cleanup_commands(Registry& registry);

}  // namespace orvanta
