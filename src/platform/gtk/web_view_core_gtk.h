#pragma once
// The GTK side of one web view: what WebViewRef reaches, and the per-view scheme handlers.
// Owned by the WebKitWebView (shared pointer kept on the object) and released when the view is
// destroyed, which makes every WebViewRef to it dead. Main thread only.

#include <webkit/webkit.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "src/shell/web_view_core.h"

namespace qorva::platform::gtk {

class GtkWebViewCore final : public shell::WebViewCore {
 public:
  GtkWebViewCore(WebKitWebView* view, std::string window_label, std::string label, std::string creation_uri);

  // Ties the core's lifetime to `view`'s and returns it.
  static std::shared_ptr<GtkWebViewCore> attach(std::shared_ptr<GtkWebViewCore> core);
  // The live core of `view`, or null.
  static std::shared_ptr<GtkWebViewCore> of(WebKitWebView* view);

  std::string current_uri() const override;
  std::string creation_uri() const override { return creation_uri_; }
  std::string window_label() const override { return window_label_; }
  std::string label() const override { return label_; }
  void evaluate_script(std::string script, std::string world) override;
  void load_uri(std::string uri) override;
  void load_html_as(std::string html, std::string uri) override;

  // The last address whose load committed (kept up to date from load-changed).
  const std::string& committed_uri() const { return committed_uri_; }

  // Runs `handler` each time a load commits: the document before it has gone.
  void on_document_gone(std::function<void()> handler) { document_gone_.push_back(std::move(handler)); }

  WebKitWebView* view() const { return view_; }
  std::map<std::string, shell::SchemeHandler, std::less<>>& schemes() { return schemes_; }

 private:
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer);

  WebKitWebView* view_;  // borrowed: the view owns this core
  std::string window_label_;
  std::string label_;
  std::string creation_uri_;
  std::string committed_uri_;
  std::map<std::string, shell::SchemeHandler, std::less<>> schemes_;
  std::vector<std::function<void()>> document_gone_;
};

}  // namespace qorva::platform::gtk
