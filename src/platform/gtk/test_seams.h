#pragma once
// Switches of the GTK backend for test programs only; the shipped shell never calls them.
// No GTK types here, so test programs on the portable API can use it.

namespace qorva::platform::gtk {

// Web views created after this call get WebKit's mock camera and microphone, so that a page's
// capture request reaches the permission dialog on a machine without devices. Main thread.
void enable_mock_capture_devices_for_testing();

}  // namespace qorva::platform::gtk
