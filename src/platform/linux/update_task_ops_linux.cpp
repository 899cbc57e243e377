#include "src/platform/linux/update_task_ops_linux.h"

#include <sys/resource.h>
#include <unistd.h>

namespace qorva::platform::linux_os {

namespace {
constexpr int kBackgroundNice = 10;
}

void LinuxUpdateTaskOps::lower_thread_priority() {
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kBackgroundNice);
}

// Each process run loads the module once, so the name of the descriptor never stands for two
// different files to the loader.
std::string LinuxUpdateTaskOps::loadable_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

LinuxUpdateTaskOps& linux_update_task_ops() {
  static LinuxUpdateTaskOps ops;
  return ops;
}

}  // namespace qorva::platform::linux_os
