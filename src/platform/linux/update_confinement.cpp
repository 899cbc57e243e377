#include "src/platform/linux/update_confinement.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace qorva::platform::linux_os {
namespace {

// Rights and fields of later Landlock versions than the system's headers may know.
constexpr std::uint64_t kFsTruncate = 1ULL << 14;              // version 3
constexpr std::uint64_t kFsIoctlDev = 1ULL << 15;              // version 5
constexpr std::uint64_t kNetBindTcp = 1ULL << 0;               // version 4
constexpr std::uint64_t kScopeAbstractUnixSocket = 1ULL << 0;  // version 6
constexpr std::uint64_t kScopeSignal = 1ULL << 1;              // version 6

// The ruleset's attributes as version 6 lays them out; older kernels are handed its prefix.
struct RulesetAttr {
  std::uint64_t handled_access_fs = 0;
  std::uint64_t handled_access_net = 0;
  std::uint64_t scoped = 0;
};

constexpr std::uint64_t kRead = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
constexpr std::uint64_t kWrite = kRead | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                                 LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_DIR |
                                 LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_MAKE_SYM |
                                 LANDLOCK_ACCESS_FS_REFER | kFsTruncate;
// The rights that apply to a file rather than a directory.
constexpr std::uint64_t kFileRights = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE |
                                      LANDLOCK_ACCESS_FS_READ_FILE | kFsTruncate | kFsIoctlDev;

std::uint64_t handled_fs(int abi) {
  std::uint64_t rights = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;  // version 1
  rights |= LANDLOCK_ACCESS_FS_REFER;
  if (abi >= 3) rights |= kFsTruncate;
  if (abi >= 5) rights |= kFsIoctlDev;
  return rights;
}

// Adds "what `access` allows below `path`"; a path that does not exist is left out.
Result<void> allow(int ruleset, const std::string& path, std::uint64_t access, std::uint64_t handled) {
  const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR || errno == EACCES) return {};
    return fail("cannot open " + path + ": " + std::strerror(errno));
  }
  struct stat st{};
  landlock_path_beneath_attr rule{};
  rule.allowed_access = access & handled;
  if (::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode)) rule.allowed_access &= kFileRights;
  rule.parent_fd = fd;
  const long rc = ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return fail("cannot allow " + path + ": " + std::strerror(err));
  return {};
}

}  // namespace

int landlock_abi() {
  const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  return abi > 0 ? static_cast<int>(abi) : 0;
}

Result<void> confine_update_process(const std::string& work_dir, const std::string& bundle_parent) {
  // Also what lets an unprivileged process restrict itself; it keeps for the process's life.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    return fail(std::string("cannot drop new privileges: ") + std::strerror(errno));
  }
  const int abi = landlock_abi();
  if (abi < 2) return {};  // no Landlock, or one that refuses every rename between directories

  RulesetAttr attr;
  attr.handled_access_fs = handled_fs(abi);
  std::size_t size = sizeof attr.handled_access_fs;
  if (abi >= 4) {
    attr.handled_access_net = kNetBindTcp;  // and no rule allows a port: the process binds none
    size += sizeof attr.handled_access_net;
  }
  if (abi >= 6) {
    attr.scoped = kScopeAbstractUnixSocket | kScopeSignal;
    size += sizeof attr.scoped;
  }
  const long ruleset = ::syscall(SYS_landlock_create_ruleset, &attr, size, 0);
  if (ruleset < 0) return fail(std::string("cannot make a Landlock ruleset: ") + std::strerror(errno));
  const int fd = static_cast<int>(ruleset);
  const auto rules = [&]() -> Result<void> {
    for (const char* path : {"/usr", "/lib", "/lib64", "/lib32", "/libx32", "/bin", "/sbin", "/etc",
                             "/dev/null", "/dev/random", "/dev/urandom"}) {
      if (auto ok = allow(fd, path, kRead, attr.handled_access_fs); !ok) return ok;
    }
    // The certificates a user or test trusts instead of the system's, wherever they are.
    for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR"}) {
      const char* value = std::getenv(name);
      if (value != nullptr && *value == '/') {
        if (auto ok = allow(fd, value, kRead, attr.handled_access_fs); !ok) return ok;
      }
    }
    for (const std::string& dir : {work_dir, bundle_parent}) {
      if (dir.empty()) continue;
      if (auto ok = allow(fd, dir, kWrite, attr.handled_access_fs); !ok) return ok;
    }
    return {};
  };
  Result<void> added = rules();
  const long rc = added ? ::syscall(SYS_landlock_restrict_self, fd, 0) : 0;
  const int err = errno;
  ::close(fd);
  if (!added) return added;
  if (rc != 0) return fail(std::string("cannot apply the Landlock ruleset: ") + std::strerror(err));
  return {};
}

}  // namespace qorva::platform::linux_os
