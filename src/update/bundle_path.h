#pragma once
// Where the installed bundle is: the directory of the running executable, or, for an executable
// inside "Contents/MacOS", the folder two levels above that directory. It is found once, when
// the process starts, before another shell of the same bundle could have replaced it, and kept
// with the directory's identity (device and inode) so that a bundle replaced since can be told.

#include <sys/types.h>

#include <string>

#include "lib/base/result.h"

namespace qorva::update {

// From an executable path; fails with "Failed to determine updater package extract path." when a
// parent is missing on the way.
Result<std::string> bundle_path_from_exe(const std::string& exe);

struct BundleLocation {
  std::string path;  // absolute, without links (realpath)
  dev_t device = 0;
  ino_t inode = 0;
};

// The bundle of an executable path, resolved and identified now. For the running program's own
// bundle, start-up hands in the executable's path as the platform finds it.
Result<BundleLocation> locate_bundle(const std::string& exe);

}  // namespace qorva::update
