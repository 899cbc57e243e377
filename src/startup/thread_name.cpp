#include "src/startup/thread_name.h"

#include <pthread.h>

namespace qorva::startup {
namespace {
thread_local std::string t_name;
}

void name_current_thread(std::string_view name, bool also_in_kernel) {
  t_name = std::string(name);
  if (also_in_kernel) {
    // The kernel keeps at most 15 bytes.
    const std::string kernel_name = t_name.substr(0, 15);
    ::pthread_setname_np(::pthread_self(), kernel_name.c_str());
  }
}

std::string current_thread_name() { return t_name.empty() ? "<unnamed>" : t_name; }

}  // namespace qorva::startup
