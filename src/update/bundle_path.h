#pragma once
// Where the installed bundle is: the directory of the running executable, or, for an executable
// inside "Contents/MacOS", the folder two levels above that directory.

#include <string>

#include "lib/base/result.h"

namespace qorva::update {

// From an executable path; fails with "Failed to determine updater package extract path." when a
// parent is missing on the way.
Result<std::string> bundle_path_from_exe(const std::string& exe);

// The running executable (/proc/self/exe); the I/O error's message on failure.
Result<std::string> running_executable();

}  // namespace qorva::update
