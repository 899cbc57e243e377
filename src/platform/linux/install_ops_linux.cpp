#include "src/platform/linux/install_ops_linux.h"

#include <fcntl.h>
#include <grp.h>
#include <stdio.h>  // NOLINT(modernize-deprecated-headers): renameat and renameat2 are declared here only
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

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

namespace {

constexpr int kOpenFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The file-system ids and supplementary groups of the process, swapped for a user's while one
// path is opened. setfsuid and setfsgid act on the calling thread only; setgroups acts on the
// whole process, which is why only the single-threaded swap helper switches.
class UserRights {
 public:
  UserRights(uid_t uid, gid_t gid) {
    const int count = ::getgroups(0, nullptr);
    if (count < 0) return;
    groups_.resize(static_cast<std::size_t>(count));
    if (::getgroups(count, groups_.data()) != count || ::setgroups(0, nullptr) != 0) return;
    dropped_groups_ = true;
    old_gid_ = static_cast<gid_t>(::setfsgid(gid));
    old_uid_ = static_cast<uid_t>(::setfsuid(uid));
    // Each call returns the previous id whether or not it changed it; asking with an invalid id
    // changes nothing and tells the current one.
    active_ = static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) == uid &&
              static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))) == gid;
  }
  ~UserRights() {
    if (!dropped_groups_) return;
    ::setfsuid(old_uid_);
    ::setfsgid(old_gid_);
    // If the groups could not be put back the process keeps fewer rights, never more.
    (void)::setgroups(groups_.size(), groups_.data());
  }
  UserRights(const UserRights&) = delete;
  UserRights& operator=(const UserRights&) = delete;

  bool active() const { return active_; }

 private:
  std::vector<gid_t> groups_;
  bool dropped_groups_ = false;
  bool active_ = false;
  uid_t old_uid_ = 0;
  gid_t old_gid_ = 0;
};

}  // namespace

int LinuxInstallOps::open_as_user(uid_t uid, gid_t gid, const std::string& path) {
  if (::geteuid() == uid && ::getegid() == gid) {
    const int fd = ::open(path.c_str(), kOpenFlags);
    return fd >= 0 ? fd : -errno;
  }
  const UserRights rights(uid, gid);
  if (!rights.active()) return -EPERM;
  const int fd = ::open(path.c_str(), kOpenFlags);
  return fd >= 0 ? fd : -errno;
}

LinuxInstallOps& linux_install_ops() {
  static LinuxInstallOps ops;
  return ops;
}

}  // namespace qorva::platform::linux_os
