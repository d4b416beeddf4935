#pragma once
// The user's recycle bin: the freedesktop trash through GIO (a file lands in the trash folder
// of its own file system, with its .trashinfo record). A link is trashed as a link. There is
// no fallback: a file the trash refuses stays where it is. Safe on any thread.
#include <string>

#include "util/result.h"

namespace orvanta::platform {

// Moves the file to the trash; on failure GIO's own description of it.
Status move_to_trash(const std::string& path);

}  // namespace orvanta::platform
