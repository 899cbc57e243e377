/*
 * Starts a program through the launcher and turns its exit status into an authorisation outcome.
 * start() returns the child's pid and the read end of a pipe carrying both its output streams;
 * wait() drains that pipe, then collects the child. Pass each Started to wait() once, because
 * wait() closes the descriptor and reaps the pid.
 */
#include "src/platform/linux/pkexec_authoriser.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace qorva::platform::linux_os {
namespace {

constexpr std::size_t kMaxOutput = 64 * 1024;

std::string first_line(const std::string& text) {
  const auto end = text.find('\n');
  return end == std::string::npos ? text : text.substr(0, end);
}

}  // namespace

Result<update::Authoriser::Started> PkexecAuthoriser::start(const std::string& program,
                                                           const std::vector<std::string>& args) {
  int pipe_fds[2];
  // Close-on-exec keeps both ends out of other programs the process starts, where a stray write
  // end would delay end-of-file. The copies made by dup2 lose the flag, so the child keeps its
  // outputs.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(std::string("cannot make a pipe: ") + std::strerror(errno));
  std::vector<std::string> words = {launcher_, program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers reach into the strings of `words`, which must stay unchanged until the spawn
  // returns.
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, launcher_.c_str(), &actions, nullptr, argv.data(), environ);
  // The parent's write end is closed next, on success and failure alike; while it stayed open,
  // wait() would never read end-of-file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (rc != 0) {
    ::close(pipe_fds[0]);
    if (rc == ENOENT) return fail("no authorisation agent: " + launcher_ + " is not installed");
    return fail("cannot start " + launcher_ + ": " + std::strerror(rc));
  }
  return Started{pid, pipe_fds[0]};
}

update::AuthorisedRun PkexecAuthoriser::wait(Started started) {
  update::AuthorisedRun run;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(started.output, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Read to the end whatever the size, so the program never blocks on a full pipe.
    const std::size_t room = kMaxOutput - std::min(kMaxOutput, run.output.size());
    // With 65,000 bytes kept, room is 536, so a 4,096-byte read adds 536 and later reads add
    // nothing.
    run.output.append(buffer, std::min(room, static_cast<std::size_t>(n)));
  }
  ::close(started.output);
  int status = 0;
  while (::waitpid(started.pid, &status, 0) < 0) {
    if (errno != EINTR) {
      run.outcome = update::Authorisation::unavailable;
      run.detail = std::string("cannot wait for ") + launcher_ + ": " + std::strerror(errno);
      return run;
    }
  }
  // A signal death counts as a run and gets the shell's style of status: signal 9 gives 137.
  // Returning here keeps it away from the 126 and 127 cases.
  if (WIFSIGNALED(status)) {
    run.outcome = update::Authorisation::ran;
    run.status = 128 + WTERMSIG(status);
    return run;
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  switch (run.status) {
    case 126:
      run.outcome = update::Authorisation::dismissed;
      break;
    case 127:
      run.outcome = update::Authorisation::not_granted;
      run.detail = first_line(run.output);
      break;
    default:
      run.outcome = update::Authorisation::ran;
  }
  return run;
}

PkexecAuthoriser& pkexec_authoriser() {
  static PkexecAuthoriser authoriser("/usr/bin/pkexec");
  return authoriser;
}

}  // namespace qorva::platform::linux_os
