#pragma once
// The update task's own operations on Linux: the nice value of one thread (setpriority with the
// thread's id, which Linux applies to that thread alone), and /proc/self/fd/<n> for an opened
// file.

#include "src/update/update_task_ops.h"

namespace qorva::platform::linux_os {

class LinuxUpdateTaskOps final : public update::UpdateTaskOps {
 public:
  void lower_thread_priority() override;
  std::string loadable_path(int fd) override;
};

// A shared instance; it keeps no state.
LinuxUpdateTaskOps& linux_update_task_ops();

}  // namespace qorva::platform::linux_os
