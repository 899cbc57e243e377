#pragma once
// File-system and process operations the update installer performs on the installed bundle.
// The installer calls them only through this interface so that tests can inject faults
// (an exchange the file system does not support, a rename that fails with a permission
// error, ...) while everything else stays real. The default methods act on the real system.
//
// Thread rules: the installer uses one InstallOps from its worker thread only; the default
// implementation keeps no state and may be shared.

#include <string>

namespace qorva::platform {

class InstallOps {
 public:
  virtual ~InstallOps() = default;

  // Atomically exchanges two existing paths (renameat2 with RENAME_EXCHANGE).
  // Returns 0 or the errno value (EINVAL where the file system lacks the exchange).
  virtual int exchange(const std::string& a, const std::string& b);
  // rename(2). Returns 0 or the errno value.
  virtual int rename(const std::string& from, const std::string& to);
  // Flushes the file system that holds `path` to disk (syncfs). Returns 0 or errno.
  virtual int sync_filesystem(const std::string& path);
  // Flushes one directory's entries to disk (fsync on the directory). Returns 0 or errno.
  virtual int sync_directory(const std::string& path);
  // Runs `touch path` and waits for it; the outcome is ignored by the caller.
  virtual void touch(const std::string& path);
};

// The shared real implementation.
InstallOps& real_install_ops();

}  // namespace qorva::platform
