/*
 * Sets two environment variables that switch accessibility off, overwriting earlier values, unless
 * either bus address variable exists.
 */
#include "src/platform/gtk/quiet_environment.h"

#include <cstdlib>

namespace qorva::platform::gtk {

void quiet_accessibility_without_session_bus() {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr) return;
  if (std::getenv("AT_SPI_BUS_ADDRESS") != nullptr) return;
  ::setenv("GTK_A11Y", "none", 1);
  ::setenv("WEBKIT_A11Y_BUS_ADDRESS", "", 1);
}

}  // namespace qorva::platform::gtk
