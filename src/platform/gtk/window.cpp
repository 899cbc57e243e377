/*
 * Builds a labelled window around one web view and forwards the view's load and process events to
 * the program's handlers. `build_window` prepares the view and runs the hooks first, then creates
 * the window, connects the handlers and starts the load last. Each optional handler is copied into
 * a heap record owned by its signal connection, together with a reference to the window. A failure
 * is reported before any window exists.
 */
#include "src/platform/gtk/window.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "src/platform/gtk/downloads.h"
#include "src/platform/gtk/gtk_app.h"
#include "src/platform/gtk/load_failure.h"
#include "src/platform/gtk/menu.h"
#include "src/platform/gtk/new_windows.h"
#include "src/platform/gtk/permission.h"
#include "src/platform/gtk/screen_fit.h"
#include "src/platform/gtk/web_process_warmup.h"
#include "src/platform/gtk/web_view_core_gtk.h"
#include "src/platform/gtk/web_view_setup_gtk.h"
#include "src/platform/gtk/window_icon.h"

namespace qorva::platform::gtk {
namespace {

// Owned by the signal connection: `free_load_hook` deletes it when the closure goes, so it needs
// no separate cleanup.
struct LoadHook {
  shell::PageLoadHandler handler;
  shell::WindowRef window;
};

void free_load_hook(gpointer data, GClosure*) { delete static_cast<LoadHook*>(data); }

// Only STARTED and FINISHED reach the program; REDIRECTED and COMMITTED are steps in between.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* hook = static_cast<LoadHook*>(data);
  shell::PageLoadEvent kind;
  if (event == WEBKIT_LOAD_STARTED) {
    kind = shell::PageLoadEvent::Started;
  } else if (event == WEBKIT_LOAD_FINISHED) {
    // A failed load and the failed-load page shown for it are not pages that loaded.
    if (!finished_load_counts(view)) return;
    kind = shell::PageLoadEvent::Finished;
  } else {
    return;
  }
  // WebKit may have no address for the view; the handler then gets an empty string.
  const char* uri = webkit_web_view_get_uri(view);
  hook->handler(hook->window, uri != nullptr ? std::string(uri) : std::string(), kind);
}

struct GoneHook {
  shell::WebProcessGoneHandler handler;
  shell::WindowRef window;
};

void free_gone_hook(gpointer data, GClosure*) { delete static_cast<GoneHook*>(data); }

// A termination asked for through the API, and any reason this switch does not list, both end in
// the general text after it.
const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: break;
  }
  return "was terminated";
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* hook = static_cast<GoneHook*>(data);
  auto core = GtkWebViewCore::of(view);
  // Reports the last committed address, since the view's current one may belong to a load that has
  // not committed. It is empty if nothing has committed yet or the core has already been released.
  shell::WebProcessGone gone{termination_text(reason), core ? core->committed_uri() : std::string()};
  hook->handler(hook->window, gone);
}

}  // namespace

// The order matters: hooks must finish before the first load so that their schemes and scripts
// apply to it, and the window is created after them so that a failing hook leaves only the view to
// release.
Result<shell::WindowRef> build_window(GtkAppCore& app, const shell::WindowOptions& options) {
  if (options.label.empty()) return fail("a window needs a label");
  // The label must be unique among the application's windows. It is read from the object data set
  // further down; a window without that data is skipped.
  for (GList* item = gtk_application_get_windows(app.application()); item; item = item->next) {
    const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(item->data), "qorva-label"));
    if (label != nullptr && options.label == label) {
      return fail("a window with the label `" + options.label + "` already exists");
    }
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The first window's view shares the web process that started while the application was built.
  auto* view = new_view_sharing_process(app.take_warm_view(), content);
  g_object_unref(content);  // the view keeps it
  // A new widget starts with a floating reference. Sinking it gives this function a real one,
  // which must be dropped on each path out: in the hook failure branch, or after the window has
  // taken the view.
  g_object_ref_sink(view);  // ours until the window takes it

  if (options.user_agent) {
    webkit_settings_set_user_agent(webkit_web_view_get_settings(view), options.user_agent->c_str());
  }
  ask_user_for_media_permissions(view);

  // A single web view per window; it carries the window's label.
  auto core = GtkWebViewCore::attach(
      std::make_shared<GtkWebViewCore>(view, options.label, options.label, options.url));
  GtkWebViewSetup setup(core, content, shell::AppHandle(app.shared_from_this()));
  for (const auto& hook : app.web_view_hooks()) {
    // The first hook that fails ends the build with its error, and later hooks do not run.
    if (auto done = hook(setup); !done) {
      g_object_unref(view);
      return std::unexpected(done.error());
    }
  }

  GtkWidget* window = gtk_application_window_new(app.application());
  // The window gets its own copy of the label and frees it with itself. The uniqueness check above
  // reads this key, so both must use the same name.
  g_object_set_data_full(G_OBJECT(window), "qorva-label", g_strdup(options.label.c_str()), g_free);
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), TRUE);
  gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
  apply_window_sizes(GTK_WINDOW(window), options);
  set_window_icon(GTK_WINDOW(window), app.settings().default_window_icon);
  install_window_actions(GTK_APPLICATION_WINDOW(window), view);
  hide_menu_bar_in_fullscreen(GTK_APPLICATION_WINDOW(window), view);
  gtk_window_set_child(GTK_WINDOW(window), wrap_with_download_bar(view));
  gtk_widget_grab_focus(GTK_WIDGET(view));  // keys go to the page, not to the bar's buttons
  // Must come after the view has been placed in the window; dropped earlier, this could be the
  // last reference and destroy the view.
  g_object_unref(view);                     // the window holds it now

  // Copied into the hooks below. It does not keep the view alive: once the view is destroyed, the
  // `WebViewRef` inside is dead.
  shell::WindowRef ref{options.label, shell::WebViewRef(core)};
  watch_failed_loads(view, ref, options.on_load_failed);
  add_reload_shortcuts(view);
  send_new_windows_to_browser(view);
  // Without a program handler nothing is connected and no record is allocated.
  if (options.on_page_load) {
    g_signal_connect_data(view, "load-changed", G_CALLBACK(on_load_changed),
                          new LoadHook{options.on_page_load, ref}, free_load_hook, GConnectFlags{});
  }
  if (options.on_web_process_gone) {
    g_signal_connect_data(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                          new GoneHook{options.on_web_process_gone, ref}, free_gone_hook, GConnectFlags{});
  }
  // Comes after all the handlers are connected, so the first load's Started event reaches them.
  // For a view that shares the warm process, this load's commit or end also releases the hidden
  // view.
  webkit_web_view_load_uri(view, options.url.c_str());
  gtk_window_present(GTK_WINDOW(window));
  return ref;
}

}  // namespace qorva::platform::gtk
