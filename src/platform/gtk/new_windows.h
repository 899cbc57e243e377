#pragma once
// New-window requests of a web view (see src/shell/new_window_request.h): an http(s) address
// asked for during a user gesture is handed to the URL opener, anything else is refused with a
// warning in the page's console; no window or view is ever created and the view itself does
// not navigate. Main thread only.

#include <webkit/webkit.h>

namespace qorva::platform::gtk {

void send_new_windows_to_browser(WebKitWebView* view);

}  // namespace qorva::platform::gtk
