#pragma once
// Keeps a normal run's standard error empty when no D-Bus session bus exists: without one, GTK and
// the web process each warn that the accessibility bus is unreachable. Only then (neither
// DBUS_SESSION_BUS_ADDRESS nor AT_SPI_BUS_ADDRESS set) accessibility is switched off, which loses
// nothing because there is no bus to reach it. Must run before GTK starts.

namespace qorva::platform::gtk {

void quiet_accessibility_without_session_bus();

}  // namespace qorva::platform::gtk
