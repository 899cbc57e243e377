#include "src/platform/gtk/load_failure.h"

#include <gtk/gtk.h>

#include <string>

#include "src/platform/gtk/main_thread.h"
#include "src/shell/load_retry.h"

namespace qorva::platform::gtk {
namespace {

constexpr const char* kStateKey = "qorva-failed-loads";

// Per view. The load flags follow WebKit's load events: a load starts, may fail, and finishes
// (a failed one finishes too); the failed-load page is a load of its own.
struct FailedLoads {
  FailedLoads(WebKitWebView* v, shell::WindowRef w, shell::LoadFailedHandler h)
      : view(v), window(std::move(w)), handler(std::move(h)) {}
  FailedLoads(const FailedLoads&) = delete;
  FailedLoads& operator=(const FailedLoads&) = delete;
  ~FailedLoads() {
    if (timer != 0) g_source_remove(timer);
    if (network_handler != 0) g_signal_handler_disconnect(g_network_monitor_get_default(), network_handler);
  }

  WebKitWebView* view;  // borrowed: the view owns this state
  shell::WindowRef window;
  shell::LoadFailedHandler handler;  // may be empty: then only the load flags are kept

  bool current_failed = false;         // the load in progress failed
  bool current_is_error_page = false;  // the load in progress shows the failed-load page
  bool showing_error_page = false;     // the failed-load page is the committed document
  bool error_page_next = false;        // the next load to start is the failed-load page

  std::string failed_uri;  // while the failed-load page is shown: the address to load again
  unsigned failures = 0;   // failures in a row, for the retry delay
  guint timer = 0;
  gulong network_handler = 0;
};

FailedLoads* state_of(WebKitWebView* view) {
  return static_cast<FailedLoads*>(g_object_get_data(G_OBJECT(view), kStateKey));
}

bool window_visible(WebKitWebView* view) {
  if (!gtk_widget_get_mapped(GTK_WIDGET(view))) return false;
  GtkNative* native = gtk_widget_get_native(GTK_WIDGET(view));
  GdkSurface* surface = native != nullptr ? gtk_native_get_surface(native) : nullptr;
  if (surface == nullptr || !GDK_IS_TOPLEVEL(surface)) return true;
  return (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED) == 0;
}

void retry_now(FailedLoads& state) {
  if (state.timer != 0) g_source_remove(std::exchange(state.timer, 0));
  if (state.failed_uri.empty()) return;
  // The failed-load page stands at the failed address, so a reload loads that address again
  // and keeps the history as it was.
  const char* shown = webkit_web_view_get_uri(state.view);
  if (shown != nullptr && state.failed_uri == shown) {
    webkit_web_view_reload(state.view);
  } else {
    webkit_web_view_load_uri(state.view, state.failed_uri.c_str());
  }
}

gboolean on_retry_timer(gpointer data) {
  auto& state = *static_cast<FailedLoads*>(data);
  state.timer = 0;
  if (window_visible(state.view)) {
    retry_now(state);
  } else {
    // Nobody sees the page: ask again later, without counting this as a failure.
    const auto delay = shell::retry_delay(state.failures);
    state.timer = g_timeout_add_seconds(static_cast<guint>(delay.count()), on_retry_timer, &state);
  }
  return G_SOURCE_REMOVE;
}

void on_network_changed(GNetworkMonitor*, gboolean available, gpointer data) {
  auto& state = *static_cast<FailedLoads*>(data);
  if (available && !state.failed_uri.empty()) retry_now(state);
}

void show_failure(FailedLoads& state, const shell::LoadFailure& failure) {
  ++state.failures;
  state.failed_uri = failure.uri;
  const std::string html = state.handler(state.window, failure);
  state.error_page_next = true;
  // The network monitor is asked for only once something failed: start-up does without it.
  if (state.network_handler == 0) {
    state.network_handler = g_signal_connect(g_network_monitor_get_default(), "network-changed",
                                             G_CALLBACK(on_network_changed), &state);
  }
  webkit_web_view_load_alternate_html(state.view, html.c_str(), failure.uri.c_str(), nullptr);
  if (state.timer != 0) g_source_remove(state.timer);
  const auto delay = shell::retry_delay(state.failures);
  state.timer = g_timeout_add_seconds(static_cast<guint>(delay.count()), on_retry_timer, &state);
}

shell::LoadFailureKind kind_of(const GError* error) {
  if (!g_network_monitor_get_network_available(g_network_monitor_get_default())) {
    return shell::LoadFailureKind::Offline;
  }
  if (error->domain == G_RESOLVER_ERROR) return shell::LoadFailureKind::HostNotFound;
  if (error->domain == G_TLS_ERROR) return shell::LoadFailureKind::Certificate;
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_NETWORK_UNREACHABLE: return shell::LoadFailureKind::Offline;
      case G_IO_ERROR_HOST_NOT_FOUND: return shell::LoadFailureKind::HostNotFound;
      case G_IO_ERROR_CONNECTION_REFUSED:
      case G_IO_ERROR_TIMED_OUT:
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_CONNECTION_CLOSED:
      case G_IO_ERROR_PARTIAL_INPUT:  // "Connection terminated unexpectedly": closed without an answer
        return shell::LoadFailureKind::NoAnswer;
      default: break;
    }
  }
  return shell::LoadFailureKind::Other;
}

gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, const char* uri, GError* error, gpointer) {
  FailedLoads* state = state_of(view);
  if (state == nullptr) return FALSE;
  state->current_failed = true;
  // A load that another one replaced, or whose answer became a download, leaves the page as it
  // was; so does every failure in a window without a failed-load page.
  const bool replaced = g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                        g_error_matches(error, WEBKIT_POLICY_ERROR,
                                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
  if (replaced || !state->handler || uri == nullptr) return FALSE;
  show_failure(*state, shell::LoadFailure{uri, kind_of(error), error->message});
  return TRUE;
}

std::string certificate_problems(GTlsCertificateFlags flags) {
  static constexpr std::pair<GTlsCertificateFlags, const char*> kTexts[] = {
      {G_TLS_CERTIFICATE_UNKNOWN_CA, "it is not signed by a known certificate authority"},
      {G_TLS_CERTIFICATE_BAD_IDENTITY, "it does not match the server's address"},
      {G_TLS_CERTIFICATE_NOT_ACTIVATED, "it is not valid yet"},
      {G_TLS_CERTIFICATE_EXPIRED, "it has expired"},
      {G_TLS_CERTIFICATE_REVOKED, "it has been revoked"},
      {G_TLS_CERTIFICATE_INSECURE, "its algorithm is insecure"},
      {G_TLS_CERTIFICATE_GENERIC_ERROR, "it could not be checked"},
  };
  std::string out;
  for (const auto& [flag, text] : kTexts) {
    if ((flags & flag) == 0) continue;
    out += out.empty() ? "The server's certificate is not trusted: " : "; ";
    out += text;
  }
  return out.empty() ? "The server's certificate is not trusted." : out + ".";
}

gboolean on_tls_failed(WebKitWebView* view, const char* uri, GTlsCertificate*, GTlsCertificateFlags flags,
                       gpointer) {
  FailedLoads* state = state_of(view);
  if (state == nullptr) return FALSE;
  state->current_failed = true;
  if (!state->handler || uri == nullptr) return FALSE;
  // Shown, never bypassed: no exception is ever made for the certificate.
  show_failure(*state,
               shell::LoadFailure{uri, shell::LoadFailureKind::Certificate, certificate_problems(flags)});
  return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  FailedLoads* state = state_of(view);
  if (state == nullptr) return;
  if (event == WEBKIT_LOAD_STARTED) {
    state->current_failed = false;
    state->current_is_error_page = std::exchange(state->error_page_next, false);
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    state->showing_error_page = state->current_is_error_page;
  } else if (event == WEBKIT_LOAD_FINISHED && !state->current_failed && !state->current_is_error_page) {
    // A page loaded: whatever failed before is over.
    state->failed_uri.clear();
    state->failures = 0;
    if (state->timer != 0) g_source_remove(std::exchange(state->timer, 0));
  }
}

// The failed-load page's Retry link: loads the failed address again instead of following it.
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  FailedLoads* state = state_of(view);
  if (state == nullptr || type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION ||
      !state->showing_error_page || state->failed_uri.empty()) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  // Only the link itself: the reload that retrying starts comes through here as well.
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED)
    return FALSE;
  const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (target == nullptr || shell::retry_link(state->failed_uri) != target) return FALSE;
  webkit_policy_decision_ignore(decision);
  retry_now(*state);
  return TRUE;
}

gboolean on_reload_shortcut(GtkWidget* widget, GVariant*, gpointer) {
  webkit_web_view_reload(WEBKIT_WEB_VIEW(widget));
  return TRUE;
}

}  // namespace

void watch_failed_loads(WebKitWebView* view, shell::WindowRef window, shell::LoadFailedHandler handler) {
  QORVA_ASSERT_MAIN_THREAD();
  auto* state = new FailedLoads(view, std::move(window), std::move(handler));
  g_object_set_data_full(G_OBJECT(view), kStateKey, state,
                         [](gpointer data) { delete static_cast<FailedLoads*>(data); });
  // Connected before the page-load hook, so a FINISHED event finds the flags already set.
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_failed), nullptr);
  if (state->handler) g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
}

bool finished_load_counts(WebKitWebView* view) {
  const FailedLoads* state = state_of(view);
  return state == nullptr || (!state->current_failed && !state->current_is_error_page);
}

void add_reload_shortcuts(WebKitWebView* view) {
  GtkEventController* controller = gtk_shortcut_controller_new();
  // Before the page sees the key, as in a browser: the page cannot take the shortcut away.
  gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_CAPTURE);
  for (const char* keys : {"<Control>r", "F5"}) {
    gtk_shortcut_controller_add_shortcut(
        GTK_SHORTCUT_CONTROLLER(controller),
        gtk_shortcut_new(gtk_shortcut_trigger_parse_string(keys),
                         gtk_callback_action_new(on_reload_shortcut, nullptr, nullptr)));
  }
  gtk_widget_add_controller(GTK_WIDGET(view), controller);
}

}  // namespace qorva::platform::gtk
