/*
 * Adapts one view's core and content manager to the interface that web-view hooks program against.
 * Registrations go to the core or the content manager, not to this object, so they stay in force
 * after it is gone. The getters answer from the core and the stored application handle.
 */
#pragma once
// The WebViewSetup handed to web-view hooks: schemes, document-start scripts and script-message
// channels of one web view, applied before its first load. Main thread only.

#include <webkit/webkit.h>

#include <memory>

#include "src/platform/gtk/web_view_core_gtk.h"
#include "src/shell/web_view.h"

namespace qorva::platform::gtk {

class GtkWebViewSetup final : public shell::WebViewSetup {
 public:
  GtkWebViewSetup(std::shared_ptr<GtkWebViewCore> core, WebKitUserContentManager* content,
                  shell::AppHandle app)
      : core_(std::move(core)), content_(content), app_(std::move(app)) {}

  using shell::WebViewSetup::register_uri_scheme;
  // An override hides every base overload of the same name, so the `using` line before it keeps
  // the base class's other forms callable on this type. The same holds for the two pairs below.
  Result<void> register_uri_scheme(std::string name, shell::SchemeFlags flags,
                                   shell::SchemeHandler handler) override;
  using shell::WebViewSetup::add_user_script;
  void add_user_script(std::string source, std::string world) override;
  using shell::WebViewSetup::add_script_message_handler;
  Result<void> add_script_message_handler(std::string name, shell::MessageHandler handler,
                                          std::string world) override;

  // The handler is stored in the core and runs at each later commit, including that of the first
  // load if it is added before then.
  void on_document_gone(std::function<void()> handler) override {
    core_->on_document_gone(std::move(handler));
  }
  shell::WebViewRef web_view() const override { return shell::WebViewRef(core_); }
  shell::AppHandle app() const override { return app_; }
  std::string window_label() const override { return core_->window_label(); }
  std::string web_view_label() const override { return core_->label(); }
  std::string creation_uri() const override { return core_->creation_uri(); }

 private:
  // Shared, so the core stays valid while this object exists, even if the view releases its own
  // pointer.
  std::shared_ptr<GtkWebViewCore> core_;
  WebKitUserContentManager* content_;  // borrowed from the view
  shell::AppHandle app_;
};

}  // namespace qorva::platform::gtk
