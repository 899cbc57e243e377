/*
 * Keeps one core object on each attached web view, stored as object data, and answers requests for
 * it until the view is destroyed. `attach` stores a shared pointer under a private key, `of` reads
 * it back, and the destroy handler clears it. A commit records the new address in the core, then
 * runs the document-gone handlers. The remaining methods pass loads and scripts straight to WebKit
 * and assert the main thread.
 */
#include "src/platform/gtk/web_view_core_gtk.h"

#include "src/platform/gtk/main_thread.h"

namespace qorva::platform::gtk {
namespace {

constexpr const char* kCoreKey = "qorva-web-view-core";
using Holder = std::shared_ptr<GtkWebViewCore>;

// Runs both when `on_destroy` clears the key and when the object drops its data, so the heap-held
// pointer is released exactly once.
void drop_holder(gpointer data) { delete static_cast<Holder*>(data); }

// "destroy" comes before the view is disposed: from here on the view counts as gone.
void on_destroy(GtkWidget* widget, gpointer) { g_object_set_data(G_OBJECT(widget), kCoreKey, nullptr); }

}  // namespace

void GtkWebViewCore::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // The shared pointer held here keeps the core alive through the loop, even if a handler destroys
  // the view.
  if (auto core = of(view)) {
    const char* uri = webkit_web_view_get_uri(view);
    // Stored before the handlers run, so a handler that asks for the committed address already
    // gets the new one.
    core->committed_uri_ = uri != nullptr ? uri : "";
    // A copy: a handler may add another while they run.
    const auto handlers = core->document_gone_;
    for (const auto& handler : handlers) handler();
  }
}

GtkWebViewCore::GtkWebViewCore(WebKitWebView* view, std::string window_label, std::string label,
                               std::string creation_uri)
    : view_(view),
      window_label_(std::move(window_label)),
      label_(std::move(label)),
      creation_uri_(std::move(creation_uri)) {}

std::shared_ptr<GtkWebViewCore> GtkWebViewCore::attach(std::shared_ptr<GtkWebViewCore> core) {
  WebKitWebView* view = core->view_;
  g_object_set_data_full(G_OBJECT(view), kCoreKey, new Holder(core), drop_holder);
  g_signal_connect(view, "destroy", G_CALLBACK(on_destroy), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  return core;
}

std::shared_ptr<GtkWebViewCore> GtkWebViewCore::of(WebKitWebView* view) {
  if (view == nullptr) return nullptr;
  auto* holder = static_cast<Holder*>(g_object_get_data(G_OBJECT(view), kCoreKey));
  return holder != nullptr ? *holder : nullptr;
}

std::string GtkWebViewCore::current_uri() const {
  QORVA_ASSERT_MAIN_THREAD();
  const char* uri = webkit_web_view_get_uri(view_);
  return uri != nullptr ? uri : "";
}

void GtkWebViewCore::evaluate_script(std::string script, std::string world) {
  QORVA_ASSERT_MAIN_THREAD();
  // The length is passed along, so a U+0000 in the script does not cut it short. An empty `world`
  // means the page's own script world; with no callback, the result and any exception are dropped.
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                      world.empty() ? nullptr : world.c_str(), nullptr, nullptr, nullptr,
                                      nullptr);
}

void GtkWebViewCore::load_uri(std::string uri) {
  QORVA_ASSERT_MAIN_THREAD();
  webkit_web_view_load_uri(view_, uri.c_str());
}

void GtkWebViewCore::load_html_as(std::string html, std::string uri) {
  QORVA_ASSERT_MAIN_THREAD();
  webkit_web_view_load_alternate_html(view_, html.c_str(), uri.c_str(), nullptr);
}

}  // namespace qorva::platform::gtk
