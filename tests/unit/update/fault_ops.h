#pragma once
// The real Linux install operations with planned failures and a record of what was done, for
// tests that inject faults at the platform seam while every rename stays real.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "src/platform/linux/install_ops_linux.h"

namespace qorva::test {

// The path a directory descriptor and a name below it stand for.
std::string path_of(int dir, const std::string& name);

class FaultOps : public platform::linux_os::LinuxInstallOps {
 public:
  int exchange_errno = 0;           // every exchange fails with it
  std::map<int, int> rename_errno;  // rename call number (1-based) -> errno
  std::vector<std::pair<std::string, std::string>> renames;
  std::string exchanged_staging;  // the staged tree's path at the last exchange
  int touches = 0;
  std::vector<std::string> events;  // flushes and replacements, in order ("syncfs <path>", ...)

  int exchange(int from_dir, const std::string& from, int to_dir, const std::string& to) override;
  int rename(int from_dir, const std::string& from, int to_dir, const std::string& to) override;
  int sync_filesystem(int dir) override;
  int sync_directory(int dir) override;
  void touch(int dir, const std::string& name) override;
};

}  // namespace qorva::test
