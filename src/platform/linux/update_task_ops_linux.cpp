#include "src/platform/linux/update_task_ops_linux.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "src/platform/linux/child_environment.h"

namespace qorva::platform::linux_os {
namespace {

// The update channel's descriptor in the update process, and the program file's while it starts.
constexpr int kChannelFd = 3;
constexpr int kProgramFd = 4;
constexpr int kBackgroundNice = 10;

bool kept_variable(std::string_view entry) {
  static constexpr std::string_view kNames[] = {"HOME",       "TMPDIR",      "PATH",          "LANG",
                                                "LANGUAGE",   "TZ",          "SSL_CERT_FILE", "SSL_CERT_DIR",
                                                "http_proxy", "https_proxy", "HTTPS_PROXY",   "all_proxy",
                                                "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  const auto equals = entry.find('=');
  if (equals == std::string_view::npos) return false;
  const std::string_view name = entry.substr(0, equals);
  if (name.starts_with("LC_")) return true;
  for (const auto kept : kNames) {
    if (name == kept) return true;
  }
  return false;
}

}  // namespace

std::vector<char*> update_process_environment(const std::vector<char*>& environment) {
  std::vector<char*> out;
  for (char* entry : environment) {
    if (entry != nullptr && kept_variable(entry)) out.push_back(entry);
  }
  out.push_back(nullptr);
  return out;
}

Result<update::UpdateTaskOps::Started> LinuxUpdateTaskOps::start_update_process(int program) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    return fail(std::string("cannot make the update channel: ") + std::strerror(errno));
  }
  update::UniqueFd ours(pair[0]);
  update::UniqueFd theirs(pair[1]);
  // Both sources above the numbers they go to, so that no step of the new process's set-up
  // overwrites the next one's source.
  update::UniqueFd moved_channel;
  update::UniqueFd moved_program;
  int channel_source = theirs.get();
  int program_source = program;
  if (channel_source <= kProgramFd) {
    moved_channel.reset(::fcntl(channel_source, F_DUPFD_CLOEXEC, kProgramFd + 1));
    channel_source = moved_channel.get();
  }
  if (program_source <= kProgramFd) {
    moved_program.reset(::fcntl(program_source, F_DUPFD_CLOEXEC, kProgramFd + 1));
    program_source = moved_program.get();
  }
  if (channel_source < 0 || program_source < 0) {
    return fail(std::string("cannot make the update channel: ") + std::strerror(errno));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_adddup2(&actions, channel_source, kChannelFd);
  posix_spawn_file_actions_adddup2(&actions, program_source, kProgramFd);
  // Nothing else of the shell's (the display connection, the web processes' sockets, files the
  // page caused to be opened) reaches the update process.
  posix_spawn_file_actions_addclosefrom_np(&actions, kProgramFd + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // A background task from its first instruction on: a new process takes the nice value of the
  // thread that starts it, so the loader's work in it (some forty libraries) already yields the
  // processor to the window and the page. The calling thread only waits from here on.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kBackgroundNice);
  const std::string path = "/proc/self/fd/" + std::to_string(kProgramFd);
  char* argv[] = {const_cast<char*>("qorva-studio-update"), nullptr};
  std::vector<char*> env = update_process_environment(environment_for_children());
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) return fail(std::string("cannot start the update process: ") + std::strerror(rc));
  return Started{pid, std::move(ours)};
}

std::optional<std::string> LinuxUpdateTaskOps::wait_update_process(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::string("it could not be waited for: ") + std::strerror(errno);
  }
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    const char* name = ::sigdescr_np(sig);
    return "it was killed by signal " + std::to_string(sig) +
           (name != nullptr ? " (" + std::string(name) + ")" : "");
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  return "it exited with status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

LinuxUpdateTaskOps& linux_update_task_ops() {
  static LinuxUpdateTaskOps ops;
  return ops;
}

}  // namespace qorva::platform::linux_os
