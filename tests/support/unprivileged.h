#pragma once
// Runs a piece of a test without the rights of root. CI runs the tests as root, and root reads
// and writes every file whatever its mode, so a test of what happens when a file or folder is
// out of reach runs its subject as the unprivileged user "nobody" in a child process.
#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <system_error>

namespace orvanta::testing {

inline constexpr uid_t kNobody = 65534;
inline constexpr gid_t kNoGroup = 65534;

// Gives the tree at `root` (the folder and everything in it) to "nobody" when this process is
// root, so that the child of run_unprivileged can reach it; does nothing otherwise.
inline void hand_to_unprivileged(const std::filesystem::path& root) {
  if (::geteuid() != 0) return;
  [[maybe_unused]] int rc = ::lchown(root.c_str(), kNobody, kNoGroup);
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    rc = ::lchown(it->path().c_str(), kNobody, kNoGroup);
  }
}

// Runs `body` and answers its result (0 for success). As root it runs in a child process that
// has dropped to "nobody" first; a child that cannot drop its rights answers 125, and one that
// ends otherwise than by returning answers 126. Not root, it simply runs `body` here.
inline int run_unprivileged(const std::function<int()>& body) {
  if (::geteuid() != 0) return body();
  const pid_t pid = ::fork();
  if (pid < 0) return 125;
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNoGroup, kNoGroup, kNoGroup) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0 || ::geteuid() == 0) {
      ::_exit(125);
    }
    ::_exit(body());
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 126;
}

}  // namespace orvanta::testing
