/*
 * Answers a page's camera or microphone request with a modal dialog and replies later, when the
 * user responds. The permission-request handler returns TRUE at once to claim the request and
 * passes a reference to the response handler, which allows or denies it and then releases that
 * reference. The mock device flag is read when a view is hooked up, so it has to be set before
 * that.
 */
#include "src/platform/gtk/permission.h"

#include <gtk/gtk.h>

#include <string>

#include "src/platform/gtk/test_seams.h"

namespace qorva::platform::gtk {
namespace {

bool g_mock_capture_devices = false;  // main thread only

// Drops the path and query, so the dialog names only scheme, host and any port. The full URI
// stands in when the origin has no text form.
std::string origin_of(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  if (uri == nullptr) return "This page";
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(uri);
  char* text = webkit_security_origin_to_string(origin);
  std::string result = text != nullptr ? text : uri;
  g_free(text);
  webkit_security_origin_unref(origin);
  return result;
}

std::string devices_of(WebKitUserMediaPermissionRequest* request) {
  const bool audio = webkit_user_media_permission_is_for_audio_device(request);
  const bool video = webkit_user_media_permission_is_for_video_device(request);
  if (audio && video) return "your camera and microphone";
  if (video) return "your camera";
  return "your microphone";
}

void on_response(GtkDialog* dialog, int response, gpointer data) {
  auto* request = static_cast<WebKitPermissionRequest*>(data);
  // Only the Allow button grants access; closing the dialog sends another response and so counts
  // as a denial.
  if (response == GTK_RESPONSE_ACCEPT) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  g_object_unref(request);
  gtk_window_destroy(GTK_WINDOW(dialog));
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
  const std::string question =
      origin_of(view) + " wants to use " + devices_of(WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request)) + ".";
  auto* parent = GTK_WINDOW(gtk_widget_get_root(GTK_WIDGET(view)));
  // GtkDialogFlags is a set of bits: the union of two flags is a valid value the enum does not name.
  // NOLINTBEGIN(clang-analyzer-optin.core.EnumCastOutOfRange)
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", question.c_str());
  // NOLINTEND(clang-analyzer-optin.core.EnumCastOutOfRange)
  gtk_window_set_title(GTK_WINDOW(dialog), "Camera and Microphone");
  gtk_dialog_add_button(GTK_DIALOG(dialog), "Deny", GTK_RESPONSE_REJECT);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "Allow", GTK_RESPONSE_ACCEPT);
  // Deny is the default, so pressing Enter without reading does not grant access.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), g_object_ref(request));
  gtk_window_present(GTK_WINDOW(dialog));
  return TRUE;
}

}  // namespace

void enable_mock_capture_devices_for_testing() { g_mock_capture_devices = true; }

void ask_user_for_media_permissions(WebKitWebView* view) {
  if (g_mock_capture_devices) {
    webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(view), TRUE);
  }
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
}

}  // namespace qorva::platform::gtk
