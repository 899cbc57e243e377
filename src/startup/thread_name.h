#pragma once
// The program's own thread names, used in its reports. The main thread is "main". The main
// thread's kernel name is the process name that ps and pgrep show, so it is left as the
// executable's name; other threads also get their name in the kernel (through the platform).

#include <string>
#include <string_view>

namespace qorva::startup {

void name_current_thread(std::string_view name, bool also_in_kernel);
std::string current_thread_name();  // "<unnamed>" for threads the program did not name

}  // namespace qorva::startup
