/*
 * Wraps the system calls of an installation so that each reports 0 or an errno value, except
 * touch, which reports nothing. Both sync methods work on a descriptor opened for the given
 * directory, so a path that is not a directory fails at the open.
 */
#include "src/platform/linux/install_ops.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace qorva::platform {
namespace {

int open_dir(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

int InstallOps::exchange(const std::string& a, const std::string& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return 0;
  return errno;
}

int InstallOps::rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return 0;
  return errno;
}

int InstallOps::sync_filesystem(const std::string& path) {
  const int fd = open_dir(path);
  if (fd < 0) return errno;
  // errno is saved before close, which could overwrite it.
  const int rc = ::syncfs(fd) == 0 ? 0 : errno;
  ::close(fd);
  return rc;
}

int InstallOps::sync_directory(const std::string& path) {
  const int fd = open_dir(path);
  if (fd < 0) return errno;
  // Syncing the directory is what makes a rename inside it last through a power loss.
  const int rc = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return rc;
}

void InstallOps::touch(const std::string& path) {
  // No shell: the path goes to touch as its only argument.
  std::string arg = path;
  // The argument array needs writable strings, hence the local copies.
  char prog[] = "touch";
  char* argv[] = {prog, arg.data(), nullptr};
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "touch", nullptr, nullptr, argv, environ) != 0) return;
  int status = 0;
  // Waiting also reaps the child, so no zombie stays behind; an interrupted wait is repeated.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

InstallOps& real_install_ops() {
  static InstallOps ops;
  return ops;
}

}  // namespace qorva::platform
