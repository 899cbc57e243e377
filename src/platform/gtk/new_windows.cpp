#include "src/platform/gtk/new_windows.h"

#include <string>

#include "src/platform/linux/url_opener.h"
#include "src/shell/new_window_request.h"

namespace qorva::platform::gtk {
namespace {

void warn_in_console(WebKitWebView* view, const std::string& text) {
  const std::string script = shell::console_warning_script(text);
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer) {
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = raw != nullptr ? raw : "";
  const auto decision =
      shell::decide_new_window(uri, webkit_navigation_action_is_user_gesture(action) != FALSE);
  if (!decision.open_in_browser) {
    warn_in_console(view, decision.console_warning);
  } else if (auto opened = spawn_detached("xdg-open", uri); !opened) {
    warn_in_console(view, shell::browser_failed_warning(uri, opened.error().message));
  }
  return nullptr;  // no new view: the page's window.open() gets null
}

}  // namespace

void send_new_windows_to_browser(WebKitWebView* view) {
  // WebKit's own popup blocker would drop a scripted request without a word; the shell's rule
  // refuses the same requests (no gesture), and says so in the console.
  webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(view), TRUE);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
}

}  // namespace qorva::platform::gtk
