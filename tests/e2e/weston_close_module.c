// A weston module for the Wayland end-to-end tests: on SIGUSR1 the compositor asks every
// toplevel window to close, as a click on a window's close button does (xdg_toplevel.close).
// A headless weston has no seat, so nothing else can send that request.
//
//   weston --backend=headless-backend.so --modules=<this module> ...; kill -USR1 <weston>
#include <libweston-desktop/libweston-desktop.h>
#include <libweston/libweston.h>
#include <signal.h>
#include <wayland-server.h>

static int close_toplevels(int signal_number, void* data) {
  (void)signal_number;
  struct weston_compositor* compositor = data;
  int asked = 0;
  struct weston_layer* layer;
  wl_list_for_each(layer, &compositor->layer_list, link) {
    struct weston_view* view;
    wl_list_for_each(view, &layer->view_list.link, layer_link.link) {
      struct weston_desktop_surface* surface = weston_surface_get_desktop_surface(view->surface);
      if (surface != NULL) {
        weston_desktop_surface_close(surface);
        ++asked;
      }
    }
  }
  weston_log("close module: asked %d window(s) to close\n", asked);
  return 0;
}

WL_EXPORT int wet_module_init(struct weston_compositor* compositor, int* argc, char* argv[]) {
  (void)argc;
  (void)argv;
  struct wl_event_loop* loop = wl_display_get_event_loop(compositor->wl_display);
  if (wl_event_loop_add_signal(loop, SIGUSR1, close_toplevels, compositor) == NULL) return -1;
  weston_log("close module: SIGUSR1 closes every window\n");
  return 0;
}
