#pragma once
// Facts about the running process, read where the system keeps them. Safe on any thread.
#include <filesystem>
#include <optional>

namespace orvanta::platform {

// The running executable (/proc/self/exe), or none when it cannot be read.
std::optional<std::filesystem::path> executable_path();

// ORVANTA_AUTOMATION=1 (exactly): the window was started for automated tests.
bool automation_requested();

}  // namespace orvanta::platform
