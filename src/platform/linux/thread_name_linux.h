#pragma once
// A thread's name in the Linux kernel, which ps, top and debuggers show.

#include <string_view>

namespace qorva::platform::linux_os {

// Names the calling thread; the kernel keeps at most 15 bytes, so a longer name is cut there.
void name_kernel_thread(std::string_view name);

}  // namespace qorva::platform::linux_os
