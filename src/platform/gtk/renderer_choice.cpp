#include "src/platform/gtk/renderer_choice.h"

#include <cstdlib>

#include "src/platform/linux/graphics_device.h"

namespace qorva::platform::gtk {

void draw_with_cairo_without_graphics_device() {
  if (const char* chosen = std::getenv("GSK_RENDERER"); chosen != nullptr && *chosen != '\0') return;
  if (linux_os::graphics_device_present()) return;
  ::setenv("GSK_RENDERER", "cairo", 1);
}

}  // namespace qorva::platform::gtk
