#pragma once
// Hands the compiled-in default icon (RGBA pixels) to the window system. GTK 4 only takes icons
// by theme name, so on X11 the pixels go to the window's _NET_WM_ICON property when the window
// is realized; other window systems keep the themed icon. Main thread only.

#include <gtk/gtk.h>

#include "src/settings/shell_settings.h"

namespace qorva::platform::gtk {

void set_window_icon(GtkWindow* window, const settings::WindowIcon& icon);

}  // namespace qorva::platform::gtk
