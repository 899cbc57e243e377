// Waits for one byte on standard input, then writes what the platform says of its own
// executable: "path <path>" or "error <message>". The test removes its copy of this program in
// between.
#include <unistd.h>

#include <cstdio>

#include "src/platform/linux/running_executable.h"

int main() {
  char byte = 0;
  if (::read(0, &byte, 1) != 1) return 2;
  const auto exe = qorva::platform::linux_os::running_executable();
  const std::string line = exe ? "path " + *exe : "error " + exe.error().message;
  std::fwrite(line.data(), 1, line.size(), stdout);
  return 0;
}
