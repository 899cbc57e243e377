#pragma once
// Runs one shell command with administrator rights after the user has authenticated.
// On Linux this is pkexec running /bin/sh -c; tests put a stand-in here (a plain /bin/sh, or a
// command that reports a cancelled dialog) so the privileged path runs without polkit.
//
// Thread rules: start() is called on the main thread, because the authentication agent's
// dialog belongs to the session of the window; it only spawns the process and never blocks.
// wait() is called on the installer's worker thread and blocks until the command ends.

#include <sys/types.h>

#include <string>
#include <vector>

#include "lib/base/result.h"

namespace qorva::platform {

class Authoriser {
 public:
  virtual ~Authoriser() = default;
  // Spawns the privileged command; returns its process id.
  virtual Result<pid_t> start(const std::string& shell_command) = 0;
  // Waits for the process from start(); returns its exit status (128 + signal when killed).
  virtual Result<int> wait(pid_t pid) = 0;
};

// Spawns `prefix... shell_command` (no shell of ours in between) and waits with waitpid on that
// one pid. With the prefix {"/usr/bin/pkexec", "/bin/sh", "-c"} it is the real authoriser.
class SpawnAuthoriser : public Authoriser {
 public:
  explicit SpawnAuthoriser(std::vector<std::string> prefix) : prefix_(std::move(prefix)) {}
  Result<pid_t> start(const std::string& shell_command) override;
  Result<int> wait(pid_t pid) override;

 private:
  std::vector<std::string> prefix_;
};

// pkexec /bin/sh -c <command>; pkexec exits 126 when the dialog is dismissed and 127 when
// authentication fails, both of which the installer treats as a failed replacement.
Authoriser& pkexec_authoriser();

}  // namespace qorva::platform
