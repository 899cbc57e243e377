#pragma once
// The update task's own operations on Linux: the update process started with posix_spawn from
// /proc/self/fd/<n> (the very file the task opened and checked), the channel a socket pair,
// every other descriptor closed in the new process before it runs, its signals at their
// defaults, a background nice value (10, set on the calling thread, which the process inherits),
// and an environment of the variables the update flow reads.

#include <vector>

#include "src/update/update_task_ops.h"

namespace qorva::platform::linux_os {

class LinuxUpdateTaskOps final : public update::UpdateTaskOps {
 public:
  Result<Started> start_update_process(int program) override;
  std::optional<std::string> wait_update_process(pid_t pid) override;
};

// A shared instance; it keeps no state.
LinuxUpdateTaskOps& linux_update_task_ops();

// The environment the update process gets: of `environment` (as posix_spawn takes it), only the
// temporary and home directories, PATH, the locale, and the certificate and proxy settings.
std::vector<char*> update_process_environment(const std::vector<char*>& environment);

}  // namespace qorva::platform::linux_os
