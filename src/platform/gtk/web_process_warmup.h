#pragma once
// Starts the web process while the rest of start-up runs.
//
// WebKit launches a web process (sandbox, process start, its own library loading and graphics
// set-up) only when a view first loads something, which for the main window is at the very end
// of start-up; the page waits for that launch. A hidden view that loads the empty document as
// soon as the window system is up starts the launch early. The main window's view is then made
// related to it, so it shares that process instead of starting another, and the hidden view is
// dropped once the main view's first load has committed (dropping it earlier can throw the
// half-launched process away). Nothing of it is observable from outside: the hidden view never
// joins a window, has no handlers and runs no script, and its empty document touches no network.
//
// Thread rule: main thread only.

#include <webkit/webkit.h>

#include "src/platform/gtk/gobject_ptr.h"

namespace qorva::platform::gtk {

// A hidden view of the default web context, already loading the empty document.
GObjectPtr<WebKitWebView> start_web_process_warmup();

// A view sharing `warm`'s web process (a plain view when `warm` is null), with `content` as its
// user content manager. The new view keeps `warm` alive until its first load commits or ends.
WebKitWebView* new_view_sharing_process(GObjectPtr<WebKitWebView> warm, WebKitUserContentManager* content);

}  // namespace qorva::platform::gtk
