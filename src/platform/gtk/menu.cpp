/*
 * Builds the menu bar as a model whose items name actions by string, and supplies those actions in
 * two places: about and quit on the application (prefix app.), the others on each window (prefix
 * win.). GTK resolves a chosen item or an accelerator by that name, so the strings in the model,
 * the accelerator table and the action entries must agree. Window handlers get their window as
 * user data, and the editing ones reach the web view through a pointer stored on that window.
 */
#include "src/platform/gtk/menu.h"

#include <string>

namespace qorva::platform::gtk {
namespace {

// Owned by the about action's signal connection. It holds its own copies of the strings, so the
// dialog does not depend on how long the settings live.
struct AboutInfo {
  std::string name;
  std::string version;
};

// GLib calls this when the connection's closure goes away, which is when the action is released.
void free_about_info(gpointer data, GClosure*) { delete static_cast<AboutInfo*>(data); }

void on_about(GSimpleAction*, GVariant*, gpointer data) {
  const auto* info = static_cast<const AboutInfo*>(data);
  GtkApplication* application = GTK_APPLICATION(g_application_get_default());
  GtkWindow* parent = application != nullptr ? gtk_application_get_active_window(application) : nullptr;
  gtk_show_about_dialog(parent, "program-name", info->name.c_str(), "version", info->version.c_str(), "modal",
                        TRUE, "destroy-with-parent", TRUE, nullptr);
}

void on_quit(GSimpleAction*, GVariant*, gpointer data) {
  auto* application = static_cast<GtkApplication*>(data);
  // Quitting only stops the main loop and does not ask windows to close, so they are destroyed
  // here first.
  close_all_windows(application);
  g_application_quit(G_APPLICATION(application));
}

void add_app_action(GtkApplication* application, const char* name, GCallback callback, gpointer data,
                    GClosureNotify notify) {
  GSimpleAction* action = g_simple_action_new(name, nullptr);
  g_signal_connect_data(action, "activate", callback, data, notify, GConnectFlags{});
  g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action));
  // The action map holds its own reference by now, so the one from g_simple_action_new is dropped.
  g_object_unref(action);
}

// Returns a reference the caller must release; append_submenu does that for the sections passed to
// it.
GMenu* section(std::initializer_list<std::pair<const char*, const char*>> items) {
  GMenu* menu = g_menu_new();
  for (const auto& [label, action] : items) g_menu_append(menu, label, action);
  return menu;
}

// Consumes the caller's reference to each section, so a section must not be used again afterwards.
// An empty list gives a submenu without items, as for Help.
void append_submenu(GMenu* bar, const char* label, std::initializer_list<GMenu*> sections) {
  GMenu* menu = g_menu_new();
  for (GMenu* part : sections) {
    g_menu_append_section(menu, nullptr, G_MENU_MODEL(part));
    g_object_unref(part);
  }
  g_menu_append_submenu(bar, label, G_MENU_MODEL(menu));
  g_object_unref(menu);
}

// The key list ends with nullptr, as GTK expects, so three slots hold at most two accelerators;
// win.redo uses both.
struct Accel {
  const char* action;
  const char* keys[3];
};

constexpr Accel kAccels[] = {
    {"app.quit", {"<Control>q", nullptr}},  {"win.close", {"<Control>w", nullptr}},
    {"win.undo", {"<Control>z", nullptr}},  {"win.redo", {"<Control><Shift>z", "<Control>y", nullptr}},
    {"win.cut", {"<Control>x", nullptr}},   {"win.copy", {"<Control>c", nullptr}},
    {"win.paste", {"<Control>v", nullptr}}, {"win.select-all", {"<Control>a", nullptr}},
    {"win.fullscreen", {"F11", nullptr}},   {"win.minimize", {"<Control>m", nullptr}},
};

// Window actions get the window; editing actions look its web view up on it.
constexpr const char* kWebViewKey = "qorva-web-view";

// Null when no view was stored on the window; editing() then does nothing.
WebKitWebView* web_view_of(gpointer window) {
  return static_cast<WebKitWebView*>(g_object_get_data(G_OBJECT(window), kWebViewKey));
}

void editing(gpointer window, const char* command) {
  if (WebKitWebView* view = web_view_of(window)) webkit_web_view_execute_editing_command(view, command);
}

void on_close(GSimpleAction*, GVariant*, gpointer w) { gtk_window_close(GTK_WINDOW(w)); }
void on_undo(GSimpleAction*, GVariant*, gpointer w) { editing(w, WEBKIT_EDITING_COMMAND_UNDO); }
void on_redo(GSimpleAction*, GVariant*, gpointer w) { editing(w, WEBKIT_EDITING_COMMAND_REDO); }
void on_cut(GSimpleAction*, GVariant*, gpointer w) { editing(w, WEBKIT_EDITING_COMMAND_CUT); }
void on_copy(GSimpleAction*, GVariant*, gpointer w) { editing(w, WEBKIT_EDITING_COMMAND_COPY); }
void on_paste(GSimpleAction*, GVariant*, gpointer w) { editing(w, WEBKIT_EDITING_COMMAND_PASTE); }
void on_select_all(GSimpleAction*, GVariant*, gpointer w) { editing(w, WEBKIT_EDITING_COMMAND_SELECT_ALL); }
// The state is asked of the window each time instead of being remembered here, so a change made
// through the window manager is toggled correctly too.
void on_fullscreen(GSimpleAction*, GVariant*, gpointer w) {
  GtkWindow* window = GTK_WINDOW(w);
  if (gtk_window_is_fullscreen(window)) {
    gtk_window_unfullscreen(window);
  } else {
    gtk_window_fullscreen(window);
  }
}
void on_minimize(GSimpleAction*, GVariant*, gpointer w) { gtk_window_minimize(GTK_WINDOW(w)); }
void on_zoom(GSimpleAction*, GVariant*, gpointer w) {
  GtkWindow* window = GTK_WINDOW(w);
  if (gtk_window_is_maximized(window)) {
    gtk_window_unmaximize(window);
  } else {
    gtk_window_maximize(window);
  }
}

}  // namespace

void install_standard_menu(GtkApplication* application, const settings::ShellSettings& settings) {
  const std::string& name = settings.product_name;
  add_app_action(application, "about", G_CALLBACK(on_about), new AboutInfo{name, settings.version},
                 free_about_info);
  // The application is passed without a reference and without a notify: it owns the action, so a
  // counted reference would form a cycle and keep both alive.
  add_app_action(application, "quit", G_CALLBACK(on_quit), application, nullptr);

  const std::string about = "About " + name;
  const std::string quit = "Quit " + name;
  GMenu* bar = g_menu_new();
  append_submenu(bar, name.c_str(),
                 {section({{about.c_str(), "app.about"}}), section({{quit.c_str(), "app.quit"}})});
  append_submenu(bar, "File", {section({{"Close Window", "win.close"}})});
  append_submenu(
      bar, "Edit",
      {section({{"Undo", "win.undo"}, {"Redo", "win.redo"}}), section({{"Cut", "win.cut"},
                                                                       {"Copy", "win.copy"},
                                                                       {"Paste", "win.paste"},
                                                                       {"Select All", "win.select-all"}})});
  append_submenu(bar, "View", {section({{"Toggle Full Screen", "win.fullscreen"}})});
  append_submenu(bar, "Window",
                 {section({{"Minimize", "win.minimize"}, {"Zoom", "win.zoom"}}),
                  section({{"Close Window", "win.close"}})});
  append_submenu(bar, "Help", {});
  gtk_application_set_menubar(application, G_MENU_MODEL(bar));
  g_object_unref(bar);

  // Accelerators belong to the application but may name win. actions; GTK runs those on the window
  // that has the focus. This lets the table be installed before a window exists.
  for (const Accel& accel : kAccels) {
    gtk_application_set_accels_for_action(application, accel.action, accel.keys);
  }
}

// Call this for each window, since the win. items find no action on a window without it. The view
// is stored as a plain pointer that adds no reference.
void install_window_actions(GtkApplicationWindow* window, WebKitWebView* web_view) {
  g_object_set_data(G_OBJECT(window), kWebViewKey, web_view);
  const GActionEntry entries[] = {
      {"close", on_close, nullptr, nullptr, nullptr, {}},
      {"undo", on_undo, nullptr, nullptr, nullptr, {}},
      {"redo", on_redo, nullptr, nullptr, nullptr, {}},
      {"cut", on_cut, nullptr, nullptr, nullptr, {}},
      {"copy", on_copy, nullptr, nullptr, nullptr, {}},
      {"paste", on_paste, nullptr, nullptr, nullptr, {}},
      {"select-all", on_select_all, nullptr, nullptr, nullptr, {}},
      {"fullscreen", on_fullscreen, nullptr, nullptr, nullptr, {}},
      {"minimize", on_minimize, nullptr, nullptr, nullptr, {}},
      {"zoom", on_zoom, nullptr, nullptr, nullptr, {}},
  };
  // The entries can live on the stack because GLib creates an action from each one before this
  // call returns. The last argument becomes the data pointer of the handlers above.
  g_action_map_add_action_entries(G_ACTION_MAP(window), entries, G_N_ELEMENTS(entries), window);
}

void close_all_windows(GtkApplication* application) {
  // Copy first: destroying a window removes it from the application's list.
  GList* windows = g_list_copy(gtk_application_get_windows(application));
  for (GList* item = windows; item != nullptr; item = item->next) {
    // Unlike the gtk_window_close in on_close, destroying does not emit close-request, so a
    // handler of that signal cannot keep a window open.
    gtk_window_destroy(GTK_WINDOW(item->data));
  }
  g_list_free(windows);
}

}  // namespace qorva::platform::gtk
