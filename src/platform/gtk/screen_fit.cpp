#include "src/platform/gtk/screen_fit.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

#include "src/shell/window_fit.h"

namespace qorva::platform::gtk {
namespace {

// The monitor a new window opens on, as far as can be told before it is placed: the primary
// monitor on X11, the first one elsewhere.
GdkMonitor* monitor_for(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) {
    if (GdkMonitor* primary = gdk_x11_display_get_primary_monitor(display)) return primary;
  }
#endif
  GListModel* monitors = gdk_display_get_monitors(display);
  if (g_list_model_get_n_items(monitors) == 0) return nullptr;
  auto* first = static_cast<GdkMonitor*>(g_list_model_get_item(monitors, 0));
  g_object_unref(first);  // the list keeps it
  return first;
}

// In logical pixels. X11 knows the work area; elsewhere GTK tells only the monitor's size.
shell::Size work_area(GtkWindow* window) {
  GdkMonitor* monitor = monitor_for(window);
  if (monitor == nullptr) return {};
  GdkRectangle area{};
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_MONITOR(monitor)) {
    gdk_x11_monitor_get_workarea(monitor, &area);
  } else {
    gdk_monitor_get_geometry(monitor, &area);
  }
#else
  gdk_monitor_get_geometry(monitor, &area);
#endif
  if (area.width <= 0 || area.height <= 0) return {};
  return shell::Size{static_cast<std::uint32_t>(area.width), static_cast<std::uint32_t>(area.height)};
}

gboolean on_enter_fullscreen(WebKitWebView*, gpointer window) {
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), FALSE);
  return FALSE;  // WebKit makes the window fullscreen
}

gboolean on_leave_fullscreen(WebKitWebView*, gpointer window) {
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), TRUE);
  return FALSE;
}

}  // namespace

void apply_window_sizes(GtkWindow* window, const shell::WindowOptions& options) {
  if (!options.inner_size && !options.min_inner_size) return;
  const auto fitted = shell::fit_to_work_area(options.inner_size, options.min_inner_size, work_area(window));
  if (fitted.size) {
    gtk_window_set_default_size(window, static_cast<int>(fitted.size->width),
                                static_cast<int>(fitted.size->height));
  }
  // The minimum goes on the window, not the view, so the menu bar is not added on top of it.
  if (fitted.min) {
    gtk_widget_set_size_request(GTK_WIDGET(window), static_cast<int>(fitted.min->width),
                                static_cast<int>(fitted.min->height));
  }
}

void hide_menu_bar_in_fullscreen(GtkApplicationWindow* window, WebKitWebView* view) {
  // The view lives inside the window: connecting with the window as data needs no unhooking.
  g_signal_connect(view, "enter-fullscreen", G_CALLBACK(on_enter_fullscreen), window);
  g_signal_connect(view, "leave-fullscreen", G_CALLBACK(on_leave_fullscreen), window);
}

}  // namespace qorva::platform::gtk
