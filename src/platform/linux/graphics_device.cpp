/*
 * Probes the device directory for either sign of a graphics device, treating file-system errors as
 * absence.
 */
#include "src/platform/linux/graphics_device.h"

#include <string_view>
#include <system_error>

namespace qorva::platform::linux_os {

bool graphics_device_present(const std::filesystem::path& dev) {
  std::error_code error;
  if (std::filesystem::exists(dev / "nvidiactl", error)) return true;
  // A missing dri directory sets `error`, so the loop body never runs.
  for (std::filesystem::directory_iterator it(dev / "dri", error), end; !error && it != end;
       it.increment(error)) {
    // Matches renderD128 but not card0.
    if (std::string_view(it->path().filename().native()).starts_with("renderD")) return true;
  }
  return false;
}

}  // namespace qorva::platform::linux_os
