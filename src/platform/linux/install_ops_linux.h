#pragma once
// The installer's file-system operations on Linux: renameat2 (RENAME_EXCHANGE for the atomic
// exchange), syncfs, fsync and utimensat, each relative to directory descriptors; files of another
// user are opened with that user's file-system ids (setfsuid, setfsgid).

#include "src/update/install_ops.h"

namespace qorva::platform::linux_os {

class LinuxInstallOps : public update::InstallOps {
 public:
  int exchange(int from_dir, const std::string& from, int to_dir, const std::string& to) override;
  int rename(int from_dir, const std::string& from, int to_dir, const std::string& to) override;
  int sync_filesystem(int dir) override;
  int sync_directory(int dir) override;
  void touch(int dir, const std::string& name) override;
  int open_as_user(uid_t uid, gid_t gid, const std::string& path) override;
};

// A shared instance; it keeps no state.
LinuxInstallOps& linux_install_ops();

}  // namespace qorva::platform::linux_os
