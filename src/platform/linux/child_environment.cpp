/*
 * Keeps a list of variable names set for this process and filters them out of the environment
 * built for children.
 */
#include "src/platform/linux/child_environment.h"

#include <cstdlib>
#include <string>
#include <string_view>

extern char** environ;

namespace qorva::platform::linux_os {
namespace {

// Written only before other threads run (see the header), read afterwards.
std::vector<std::string>& own_variables() {
  static std::vector<std::string> names;
  return names;
}

}  // namespace

void set_for_this_process_only(const char* name, const char* value) {
  // Only a successful setenv records the name, so a failed one hides nothing from children.
  if (::setenv(name, value, 1) == 0) own_variables().emplace_back(name);
}

std::vector<char*> environment_for_children() {
  std::vector<char*> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    bool own = false;
    for (const auto& name : own_variables()) {
      // The '=' must follow directly: the name "AB" drops "AB=1" but keeps "ABC=1".
      own = own || (text.size() > name.size() && text.starts_with(name) && text[name.size()] == '=');
    }
    if (!own) out.push_back(*entry);
  }
  out.push_back(nullptr);
  return out;
}

}  // namespace qorva::platform::linux_os
