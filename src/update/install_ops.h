#pragma once
// The file-system operations that replace the installed bundle, as the installer and the swap
// helper need them from the platform. Every place is named by a directory descriptor and a name
// below it. The platform layer implements them (src/platform/); tests wrap that
// implementation to inject faults (an exchange the file system lacks, a rename refused for
// want of rights) while every step stays real.
//
// Thread rules: one installation uses its InstallOps from one thread; implementations keep no
// state of their own and may be shared.

#include <sys/types.h>

#include <cerrno>
#include <string>

namespace qorva::update {

class InstallOps {
 public:
  virtual ~InstallOps() = default;

  // Atomically exchanges two existing entries. Returns 0 or the errno value (EINVAL where the
  // file system cannot exchange).
  virtual int exchange(int from_dir, const std::string& from, int to_dir, const std::string& to) = 0;
  // Renames one entry. Returns 0 or the errno value.
  virtual int rename(int from_dir, const std::string& from, int to_dir, const std::string& to) = 0;
  // Flushes the whole file system holding `dir` to disk. Returns 0 or the errno value.
  virtual int sync_filesystem(int dir) = 0;
  // Flushes one directory's entries to disk. Returns 0 or the errno value.
  virtual int sync_directory(int dir) = 0;
  // Sets the modification time of `name` below `dir` to now; the outcome is not needed.
  virtual void touch(int dir, const std::string& name) = 0;
  // Opens `path` for reading with the file-system rights of user `uid` and group `gid` alone (no
  // supplementary groups), refusing a link in its last component and never waiting on a FIFO;
  // the swap helper opens the files its caller names this way, so it reaches nothing the caller
  // could not. Returns the descriptor or minus the errno value; by default the platform cannot.
  virtual int open_as_user(uid_t uid, gid_t gid, const std::string& path) {
    (void)uid, (void)gid, (void)path;
    return -ENOSYS;
  }
};

}  // namespace qorva::update
