#pragma once
// Environment variables the shell sets for itself alone. A setting such as the renderer GTK
// draws with suits this process on this machine; the browser or file manager the shell starts
// for the user must get the user's own environment instead.

#include <vector>

namespace qorva::platform::linux_os {

// Sets `name` to `value` in this process and keeps it from the programs the shell starts. Call
// before other threads run: setenv is not safe while another thread reads the environment.
void set_for_this_process_only(const char* name, const char* value);

// This process's environment less those variables, as posix_spawn takes it (null-terminated).
// The strings are the environment's own: valid while the environment is not changed.
std::vector<char*> environment_for_children();

}  // namespace qorva::platform::linux_os
