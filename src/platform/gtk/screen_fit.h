#pragma once
// The window against its screen: the default and minimum sizes fitted to the work area of the
// monitor the window opens on (src/shell/window_fit.h), and element fullscreen without the menu
// bar. Main thread only.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "src/shell/window_builder.h"

namespace qorva::platform::gtk {

// Sets `window`'s default and minimum sizes from `options`, cut to the work area.
void apply_window_sizes(GtkWindow* window, const shell::WindowOptions& options);

// While the page of `view` is in element fullscreen, `window` shows no menu bar.
void hide_menu_bar_in_fullscreen(GtkApplicationWindow* window, WebKitWebView* view);

}  // namespace qorva::platform::gtk
