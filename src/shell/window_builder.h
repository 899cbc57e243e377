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
using PageLoadHandler = std::function<void(const WindowRef& window, const std::string& uri,
                                           PageLoadEvent event)>;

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
};

class WindowBuilder {
 public:
  WindowBuilder(AppHandle app, std::string label, std::string external_url);

  WindowBuilder& title(std::string text);
  WindowBuilder& inner_size(std::uint32_t width, std::uint32_t height);
  WindowBuilder& min_inner_size(std::uint32_t width, std::uint32_t height);
  WindowBuilder& user_agent(std::string text);
  WindowBuilder& on_page_load(PageLoadHandler handler);

  // Creates and shows the window; main thread, event loop running. Runs the app's web-view hooks.
  Result<WindowRef> build();

  const WindowOptions& options() const { return options_; }

 private:
  AppHandle app_;
  WindowOptions options_;
};

}  // namespace qorva::shell
