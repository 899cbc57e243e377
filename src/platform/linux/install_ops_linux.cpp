/*
 * Runs the installer's renames, flushes and timestamp changes as single system calls. All but the
 * timestamp change turn the -1 result into errno, so callers get 0 or an error code.
 */
#include "src/platform/linux/install_ops_linux.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qorva::platform::linux_os {

int LinuxInstallOps::exchange(int from_dir, const std::string& from, int to_dir, const std::string& to) {
  // RENAME_EXCHANGE needs both names to exist; neither is missing at any moment.
  return ::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

int LinuxInstallOps::rename(int from_dir, const std::string& from, int to_dir, const std::string& to) {
  return ::renameat(from_dir, from.c_str(), to_dir, to.c_str()) == 0 ? 0 : errno;
}

int LinuxInstallOps::sync_filesystem(int dir) { return ::syncfs(dir) == 0 ? 0 : errno; }

int LinuxInstallOps::sync_directory(int dir) { return ::fsync(dir) == 0 ? 0 : errno; }

void LinuxInstallOps::touch(int dir, const std::string& name) {
  ::utimensat(dir, name.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
}

LinuxInstallOps& linux_install_ops() {
  static LinuxInstallOps ops;
  return ops;
}

}  // namespace qorva::platform::linux_os
