#include "src/platform/linux/url_opener.h"

#include <signal.h>  // NOLINT(modernize-deprecated-headers): sigset_t and sigemptyset are POSIX
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "src/platform/linux/child_environment.h"

namespace qorva::platform {

Result<void> spawn_detached(const std::string& program, const std::string& argument) {
  if (argument.find('\0') != std::string::npos || program.find('\0') != std::string::npos) {
    return fail("nul byte found in provided data");
  }
  std::string arg0 = program;
  std::string arg1 = argument;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  // The shell ignores SIGPIPE for itself; the opener gets the default disposition back, as a
  // program started from a terminal would have it (ignored signals survive exec).
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t default_signals;
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &default_signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  auto environment = linux_os::environment_for_children();
  const int rc = posix_spawnp(&pid, program.c_str(), nullptr, &attributes, argv, environment.data());
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) {
    return fail(std::string(std::strerror(rc)) + " (os error " + std::to_string(rc) + ")");
  }
  // One short-lived thread per opener collects its exit status; it blocks only itself.
  try {
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {  // NOLINT(bugprone-empty-catch): nothing to undo, see below
    // No thread to spare: the opener still runs; its status is left uncollected.
  }
  return {};
}

}  // namespace qorva::platform
