/*
 * Keeps the calling thread's name in a thread_local string, so storing and reading it need no lock
 * between threads.
 */
#include "src/startup/thread_name.h"

#include "src/platform/linux/thread_name_linux.h"

namespace qorva::startup {
namespace {
thread_local std::string t_name;
}

void name_current_thread(std::string_view name, bool also_in_kernel) {
  t_name = std::string(name);
  if (also_in_kernel) platform::linux_os::name_kernel_thread(t_name);
}

std::string current_thread_name() { return t_name.empty() ? "<unnamed>" : t_name; }

}  // namespace qorva::startup
