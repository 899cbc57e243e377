#include "src/platform/linux/running_executable.h"

#include <filesystem>
#include <system_error>

namespace qorva::platform::linux_os {

Result<std::string> running_executable() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("cannot find the running executable: " + ec.message());
  // The kernel marks an executable whose file is gone since the start.
  if (exe.string().ends_with(" (deleted)"))
    return fail("the running executable was removed: " + exe.string());
  return exe.string();
}

}  // namespace qorva::platform::linux_os
