#pragma once
// The standard menu bar: an application menu (About, Quit), File, Edit, View, Window and an
// empty Help menu, with the usual accelerators. Main thread only.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "src/settings/shell_settings.h"

namespace qorva::platform::gtk {

// Application-wide part: the menu model, the app actions and the accelerators.
void install_standard_menu(GtkApplication* application, const settings::ShellSettings& settings);
// Per-window part: the window actions the menu names, acting on this window and its web view.
void install_window_actions(GtkApplicationWindow* window, WebKitWebView* web_view);
// Destroys every window of the application (Quit, and a failed setup hook).
void close_all_windows(GtkApplication* application);

}  // namespace qorva::platform::gtk
