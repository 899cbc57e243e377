/*
 * Shortens the name before the call, because pthread_setname_np refuses one over 15 bytes rather
 * than cutting it.
 */
#include "src/platform/linux/thread_name_linux.h"

#include <pthread.h>

#include <string>

namespace qorva::platform::linux_os {

void name_kernel_thread(std::string_view name) {
  constexpr std::size_t kKernelNameBytes = 15;
  const std::string kernel_name(name.substr(0, kKernelNameBytes));
  ::pthread_setname_np(::pthread_self(), kernel_name.c_str());
}

}  // namespace qorva::platform::linux_os
