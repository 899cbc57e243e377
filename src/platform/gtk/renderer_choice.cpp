#include "src/platform/gtk/renderer_choice.h"

#include <cstdlib>

#include "src/platform/linux/child_environment.h"
#include "src/platform/linux/graphics_device.h"

namespace qorva::platform::gtk {

void draw_with_cairo_without_graphics_device() {
  if (const char* chosen = std::getenv("GSK_RENDERER"); chosen != nullptr && *chosen != '\0') return;
  if (linux_os::graphics_device_present()) return;
  // The user's browser, started by the URL opener, keeps its own choice.
  linux_os::set_for_this_process_only("GSK_RENDERER", "cairo");
}

}  // namespace qorva::platform::gtk
