#pragma once
// The running program's executable file on Linux, read from /proc/self/exe.

#include <string>

#include "lib/base/result.h"

namespace qorva::platform::linux_os {

// The executable's absolute path, without links; the I/O error's message on failure, and an
// error as well when the file has been removed since the process started.
Result<std::string> running_executable();

}  // namespace qorva::platform::linux_os
