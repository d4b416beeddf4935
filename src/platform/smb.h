#pragma once
// Network shares, the operating-system side: running the share program (`orvanta-net`, built
// beside the executable and never looked up through PATH) with an argument vector and an
// optional standard input, and mapping a `\\server\share\...` text onto the local folder where
// a connected share is reachable. Any thread; the program runs and is waited for on the
// calling thread.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace orvanta::platform {

// What one run of a program gave. `stage` says where it stopped: a start, write or wait
// failure carries the system's error text; a finished run carries its exit status and both
// streams as received (bytes, not yet decoded).
struct ProgramRun {
  enum class Stage { finished, start_failed, write_failed, wait_failed };
  Stage stage = Stage::finished;
  std::string error;     // the system's error text when not finished
  bool success = false;  // exited by itself with status 0
  int exit_code = -1;    // the exit status, -1 when the child ended by a signal
  std::string out;
  std::string err;
};

// Runs `program` (an absolute path) with `argv` (argv[0] included), no shell. With `input`
// the child's standard input is a pipe that receives exactly those bytes and is then closed;
// without it the child inherits ours. Standard output and error are drained together, so a
// child that fills one of them cannot stall; a child that stops reading early cannot kill us
// (no SIGPIPE: the write fails with "Broken pipe"). Descriptors other than 0-2 are closed in
// the child. The child is always waited for, also after a write failure.
ProgramRun run_program(const std::filesystem::path& program, const std::vector<std::string>& argv,
                       const std::optional<std::string>& input);

// Where shares are reached. Tests replace the program and the root; the application keeps
// the defaults.
struct ShareSetup {
  std::filesystem::path program;     // empty: orvanta-net beside the running executable
  std::filesystem::path share_root;  // empty: the default below
};
ShareSetup& share_setup();

// The share program: share_setup().program, else `orvanta-net` in the executable's folder.
std::filesystem::path share_program();

// The folder holding one link per connected share, `<root>/<server>/<share>`:
// $XDG_RUNTIME_DIR/orvanta/smb, else the cache folder's smb/; never a shared temporary folder.
// Not created here.
std::filesystem::path share_root();
// share_root() created with mode 0700 (parents included).
Status ensure_share_root();

// The pieces of a `\\server\share\rest` text: split at every backslash, empty pieces dropped.
// None when the text does not begin with two backslashes, has fewer than two pieces, or holds
// a "." or ".." piece or a "/" or NUL anywhere.
std::optional<std::vector<std::string>> unc_pieces(const std::string& text);

// A share path made local: `\\server\share\a\b` -> <share_root>/server/share/a/b, letter case
// kept as typed. Any other text is returned unchanged, and so is a share path that cannot be
// mapped (a "." or ".." piece): it then fails the absolute-path checks of the commands.
std::string to_native_path(const std::string& text);

// True when the metadata of the mapped path can be read (links followed: a dangling link is
// not reachable).
bool share_path_reachable(const std::string& unc);

}  // namespace orvanta::platform
