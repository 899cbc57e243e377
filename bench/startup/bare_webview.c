/* The peer of the start-up benchmark: a bare GTK 4 + WebKitGTK 6.0 program that opens one
 * 1440x900 window with a web view, loads the address in argv[1] and prints "page_load" on
 * standard output at every finished load. Nothing else: no menu, no schemes, no scripts. */

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit/webkit.h>

static const char* g_url;

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  if (event == WEBKIT_LOAD_FINISHED) {
    static const char line[] = "page_load\n";
    if (write(1, line, sizeof line - 1) < 0) {
      /* nothing to do: the reader went away */
    }
  }
}

static void on_activate(GtkApplication* app, gpointer data) {
  (void)data;
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  GtkWidget* view = webkit_web_view_new();
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  gtk_window_set_child(GTK_WINDOW(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), g_url);
  gtk_window_present(GTK_WINDOW(window));
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  g_url = argv[1];
  GtkApplication* app = gtk_application_new(NULL, G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), NULL);
  int status = g_application_run(G_APPLICATION(app), 1, argv);
  g_object_unref(app);
  return status;
}
