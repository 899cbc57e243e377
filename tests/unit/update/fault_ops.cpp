/*
 * Notes what is asked of the installer's platform layer, then passes the call to the real Linux
 * implementation, unless an exchange or rename has a planned errno. Paths are resolved from
 * descriptors before the call, since a replacement changes what they stand for.
 */
#include "tests/unit/update/fault_ops.h"

#include <unistd.h>

#include <climits>

namespace qorva::test {

std::string path_of(int dir, const std::string& name) {
  char buffer[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(dir);
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
  if (n < 0) return "?/" + name;
  std::string path(buffer, static_cast<std::size_t>(n));
  if (name.empty() || name == ".") return path;
  return (path == "/" ? "" : path) + "/" + name;
}

int FaultOps::exchange(int from_dir, const std::string& from, int to_dir, const std::string& to) {
  exchanged_staging = path_of(from_dir, from);
  events.push_back("exchange");
  return exchange_errno != 0 ? exchange_errno : LinuxInstallOps::exchange(from_dir, from, to_dir, to);
}

int FaultOps::rename(int from_dir, const std::string& from, int to_dir, const std::string& to) {
  renames.emplace_back(path_of(from_dir, from), path_of(to_dir, to));
  events.push_back("rename");
  // The list already includes this call, so key 1 means the first rename. With only key 2 planned,
  // the first rename really happens and the second returns its errno without touching the disk.
  auto planned = rename_errno.find(static_cast<int>(renames.size()));
  return planned != rename_errno.end() ? planned->second : LinuxInstallOps::rename(from_dir, from, to_dir, to);
}

int FaultOps::sync_filesystem(int dir) {
  events.push_back("syncfs " + path_of(dir, ""));
  return LinuxInstallOps::sync_filesystem(dir);
}

int FaultOps::sync_directory(int dir) {
  events.push_back("fsync " + path_of(dir, ""));
  return LinuxInstallOps::sync_directory(dir);
}

void FaultOps::touch(int dir, const std::string& name) {
  ++touches;
  LinuxInstallOps::touch(dir, name);
}

}  // namespace qorva::test
