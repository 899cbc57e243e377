/*
 * Applies schemes, start scripts and message channels to one view's content manager and core.
 * Scheme registration is delegated to the per-context registry, while scripts and channels go
 * straight to the content manager. Each channel owns a small heap record that lives as long as its
 * signal connection. A page's message travels from the signal through `on_message`, which turns
 * the value into text, to the stored handler.
 */
#include "src/platform/gtk/web_view_setup_gtk.h"

#include "src/platform/gtk/main_thread.h"
#include "src/platform/gtk/scheme.h"

namespace qorva::platform::gtk {
namespace {

// The view is held weakly because the signal closure can outlive the core's release at destroy; a
// strong pointer would keep a core whose borrowed view pointer no longer points at a live view.
struct Channel {
  shell::MessageHandler handler;
  std::weak_ptr<GtkWebViewCore> view;
};

void free_channel(gpointer data, GClosure*) { delete static_cast<Channel*>(data); }

// A posted string is handed on as it is, read with its length: a U+0000 inside it is one more
// byte of the text, never its end. Any other value goes as its JSON text (which escapes U+0000).
void on_message(WebKitUserContentManager*, JSCValue* value, gpointer data) {
  auto* channel = static_cast<Channel*>(data);
  shell::MessageText message;
  if (jsc_value_is_string(value)) {
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const void* text = bytes != nullptr ? g_bytes_get_data(bytes, &size) : nullptr;
    // `owner` takes over the reference to the bytes that `text` points into, so the text stays
    // valid as long as a copy of `owner` exists. It is set for an empty text too, which releases
    // the bytes in that case as well.
    if (bytes != nullptr) message.owner = std::shared_ptr<const void>(bytes, g_bytes_unref);
    // g_bytes_get_data gives null for an empty text.
    message.text =
        text != nullptr ? std::string_view(static_cast<const char*>(text), size) : std::string_view();
  } else if (char* json = jsc_value_to_json(value, 0)) {
    message.owner = std::shared_ptr<const void>(json, g_free);
    // A posted object {a: 1} arrives as {"a":1}, whereas a posted string hi arrives as hi, without
    // quotes.
    message.text = json;
  } else {
    message.text = "null";  // undefined and values JSON cannot express
  }
  channel->handler(message, shell::WebViewRef(channel->view));
}

}  // namespace

Result<void> GtkWebViewSetup::register_uri_scheme(std::string name, shell::SchemeFlags flags,
                                                  shell::SchemeHandler handler) {
  return register_view_scheme(*core_, std::move(name), flags, std::move(handler));
}

void GtkWebViewSetup::add_user_script(std::string source, std::string world) {
  QORVA_ASSERT_MAIN_THREAD();
  // The script runs in the top frame only, before the document's own scripts. The two null lists
  // at the end mean no address is included or excluded specially, so it applies to every page the
  // view loads.
  WebKitUserScript* script =
      world.empty() ? webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)
                    : webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                       world.c_str(), nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  // The manager holds its own reference, so ours is dropped here.
  webkit_user_script_unref(script);
}

Result<void> GtkWebViewSetup::add_script_message_handler(std::string name, shell::MessageHandler handler,
                                                         std::string world) {
  if (name.empty()) return fail("script-message channel needs a name");
  // WebKit refuses a name already taken in the same world; returning here means no second handler
  // is connected and no `Channel` is allocated.
  if (!webkit_user_content_manager_register_script_message_handler(content_, name.c_str(),
                                                                   world.empty() ? nullptr : world.c_str())) {
    return fail("script-message channel " + name + " is already registered");
  }
  // The channel name is the signal's detail: for a channel `ipc` the signal is
  // `script-message-received::ipc`, so messages of other channels do not reach this handler.
  const std::string signal = "script-message-received::" + name;
  g_signal_connect_data(content_, signal.c_str(), G_CALLBACK(on_message),
                        new Channel{std::move(handler), core_}, free_channel, GConnectFlags{});
  return {};
}

}  // namespace qorva::platform::gtk
