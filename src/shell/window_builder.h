#pragma once
// Builds one native window with a web view that loads an external address.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "lib/base/result.h"
#include "src/shell/app_handle.h"
#include "src/shell/web_view.h"

namespace qorva::shell {

enum class PageLoadEvent { Started, Finished };

// A reference to a built window; main-thread only, harmless once the window is gone.
struct WindowRef {
  std::string label;
  WebViewRef web_view;
};

// Called on the main thread for every page-load event of the window's web view.
using PageLoadHandler =
    std::function<void(const WindowRef& window, const std::string& uri, PageLoadEvent event)>;

// The web view's web process ended while the window was up (it crashed, ran out of memory or was
// ended from outside); the page is gone until the view loads something again.
struct WebProcessGone {
  std::string reason;         // "crashed", "exceeded its memory limit", "was terminated"
  std::string committed_uri;  // the last address whose load committed; empty before the first
};

// Called on the main thread each time the window's web process is gone. Without a handler the
// view stays empty.
using WebProcessGoneHandler = std::function<void(const WindowRef& window, const WebProcessGone& gone)>;

// Why a page of the window did not load.
enum class LoadFailureKind {
  Offline,       // the computer has no network
  HostNotFound,  // the server's name is unknown or cannot be looked up
  NoAnswer,      // the server refused the connection, or did not answer in time
  Certificate,   // the server's TLS certificate is not trusted (never bypassed)
  Other,
};

struct LoadFailure {
  std::string uri;  // the address that failed, which a retry loads again
  LoadFailureKind kind = LoadFailureKind::Other;
  std::string detail;  // the web view's own message, as it gave it (not escaped)
};

// Returns the HTML page shown in place of a main-frame load that failed, at the failed address.
// While it is shown the backend loads that address again by itself: when the network comes back,
// and after a delay that grows with every failure while the window is visible. Main thread.
using LoadFailedHandler = std::function<std::string(const WindowRef& window, const LoadFailure& failure)>;

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct WindowOptions {
  std::string label;
  std::string url;  // serialized absolute URL
  std::string title;
  std::optional<Size> inner_size;      // logical pixels
  std::optional<Size> min_inner_size;  // logical pixels
  std::optional<std::string> user_agent;
  PageLoadHandler on_page_load;
  WebProcessGoneHandler on_web_process_gone;
  LoadFailedHandler on_load_failed;  // without one, the web view shows its own error text
};

class WindowBuilder {
 public:
  WindowBuilder(AppHandle app, std::string label, std::string external_url);

  WindowBuilder& title(std::string text);
  WindowBuilder& inner_size(std::uint32_t width, std::uint32_t height);
  WindowBuilder& min_inner_size(std::uint32_t width, std::uint32_t height);
  WindowBuilder& user_agent(std::string text);
  WindowBuilder& on_page_load(PageLoadHandler handler);
  WindowBuilder& on_web_process_gone(WebProcessGoneHandler handler);
  WindowBuilder& on_load_failed(LoadFailedHandler handler);

  // Creates and shows the window; main thread, event loop running. Runs the app's web-view hooks.
  Result<WindowRef> build();

  const WindowOptions& options() const { return options_; }

 private:
  AppHandle app_;
  WindowOptions options_;
};

}  // namespace qorva::shell
