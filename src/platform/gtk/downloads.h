#pragma once
// Downloads of the web views: saved into the user's download folder (the XDG one, else the home
// folder) under a cleaned name that never replaces or removes an existing file (see
// src/platform/linux/download_file.h), and reported in a small bar under the window's web view:
// where the file went, with a button that opens that folder, or what failed.
// Main thread only.

#include <webkit/webkit.h>

namespace qorva::platform::gtk {

// Handles every download of `session` from now on. Once per process.
void save_downloads_of(WebKitNetworkSession* session);

// A vertical box holding `view` and, under it, the (hidden) download bar of that view; the
// caller puts the box where the view would have gone.
GtkWidget* wrap_with_download_bar(WebKitWebView* view);

}  // namespace qorva::platform::gtk
