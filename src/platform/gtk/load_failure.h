#pragma once
// Main-frame loads that fail. The window shows the page its handler makes in place of the
// failed one, at the failed address (so that reloading it loads that address), and loads that
// address again by itself: at once when the network comes back, and after a growing delay
// (src/shell/load_retry.h) while the window is visible. Neither the failed load nor the page
// shown for it counts as a finished load for the page-load hook. Ctrl+R and F5 reload the page.
// Main thread only.

#include <webkit/webkit.h>

#include "src/shell/window_builder.h"

namespace qorva::platform::gtk {

// Tracks `view`'s loads; with a handler, failed ones get its page and are retried.
void watch_failed_loads(WebKitWebView* view, shell::WindowRef window, shell::LoadFailedHandler handler);

// For a FINISHED load event of `view`: whether it ends a load that showed a page, as opposed to
// one that failed or that showed the failed-load page.
bool finished_load_counts(WebKitWebView* view);

// Ctrl+R and F5 on `view` reload its page (the shortcuts have no menu item).
void add_reload_shortcuts(WebKitWebView* view);

}  // namespace qorva::platform::gtk
