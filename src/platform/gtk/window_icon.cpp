/*
 * Writes an RGBA icon to an X11 window as a property. set_window_icon checks the record and
 * connects to "realize", because the surface that carries the X11 window id does not exist
 * earlier; on_realize then repacks the pixels and sends them. On other window systems the handler
 * returns without doing anything.
 */
#include "src/platform/gtk/window_icon.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/x11/gdkx.h>

#include <vector>

namespace qorva::platform::gtk {
namespace {

void on_realize(GtkWidget* widget, gpointer data) {
  const auto* icon = static_cast<const settings::WindowIcon*>(data);
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(widget));
  if (surface == nullptr || !GDK_IS_X11_SURFACE(surface)) return;
  // _NET_WM_ICON: width, height, then one ARGB value per pixel, each in a long (format 32).
  std::vector<unsigned long> data32;
  // Two leading values plus one per pixel: a 2 by 2 icon has 16 bytes, giving 2 + 16 / 4 = 6
  // entries.
  data32.reserve(2 + icon->rgba.size() / 4);
  data32.push_back(icon->width);
  data32.push_back(icon->height);
  for (std::size_t i = 0; i + 3 < icon->rgba.size(); i += 4) {
    const unsigned long r = icon->rgba[i], g = icon->rgba[i + 1], b = icon->rgba[i + 2],
                        a = icon->rgba[i + 3];
    // Moves alpha from last to first: the bytes 0x11, 0x22, 0x33, 0xFF become 0xFF112233.
    data32.push_back((a << 24) | (r << 16) | (g << 8) | b);
  }
  Display* display = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
  // The length counts entries, not bytes.
  XChangeProperty(display, gdk_x11_surface_get_xid(surface), XInternAtom(display, "_NET_WM_ICON", False),
                  XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(data32.data()),
                  static_cast<int>(data32.size()));
}

}  // namespace

void set_window_icon(GtkWindow* window, const settings::WindowIcon& icon) {
  // Four bytes per pixel are required exactly, so 32 by 32 needs 4096. The product is computed in
  // std::size_t, and an icon that does not match is ignored silently.
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) {
    return;
  }
  // The settings record outlives every window, so the icon can be borrowed.
  g_signal_connect_after(window, "realize", G_CALLBACK(on_realize), const_cast<settings::WindowIcon*>(&icon));
}

}  // namespace qorva::platform::gtk
