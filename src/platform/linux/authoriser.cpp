/*
 * Starts a command as a child process and turns its end into one number. start() appends the whole
 * command as a single last argument to the prefix, and wait() takes the process id it returned.
 */
#include "src/platform/linux/authoriser.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace qorva::platform {

Result<pid_t> SpawnAuthoriser::start(const std::string& shell_command) {
  std::vector<std::string> args = prefix_;
  args.push_back(shell_command);
  // These pointers lead into `args`, which must stay unchanged until the spawn returns.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  // posix_spawn returns its error number instead of setting errno.
  if (rc != 0) return fail(std::string("cannot start ") + argv[0] + ": " + std::strerror(rc));
  return pid;
}

Result<int> SpawnAuthoriser::wait(pid_t pid) {
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, 0) >= 0) break;
    // A signal that interrupts the wait is no failure, so the wait starts again.
    if (errno != EINTR) return fail(std::string("cannot wait for the authoriser: ") + std::strerror(errno));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A command killed by signal 9 gives 128 + 9 = 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

Authoriser& pkexec_authoriser() {
  static SpawnAuthoriser authoriser({"/usr/bin/pkexec", "/bin/sh", "-c"});
  return authoriser;
}

}  // namespace qorva::platform
