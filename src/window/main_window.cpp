/*
 * Builds the window from the settings, the launch address and three handlers: for page-load
 * events, for a lost web process and for a failed load. Everything is set in one chain that ends
 * in build(), whose error goes to the caller unchanged.
 */
#include "src/window/main_window.h"

#include "src/settings/shell_settings.h"
#include "src/shell/window_builder.h"
#include "src/window/crash_recovery.h"
#include "src/window/load_error_page.h"
#include "src/window/page_load_hook.h"

namespace qorva::window {

std::string studio_user_agent(std::string_view version) {
  return "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
         "Version/26.0 Safari/605.1.15 QorvaStudio/" +
         std::string(version);
}

Result<void> open_main_window(const shell::AppHandle& app, std::string url, diagnostics::ProcessStart start) {
  const settings::ShellSettings& settings = app.settings();
  // Copied before url is moved into the builder below: the crash handler needs the launch address
  // for a loss that comes before any page has committed.
  const std::string fallback = url;
  auto window = shell::WindowBuilder(app, kMainWindowLabel, std::move(url))
                    .title(settings.product_name)
                    .inner_size(kInnerWidth, kInnerHeight)
                    .min_inner_size(kMinInnerWidth, kMinInnerHeight)
                    .user_agent(studio_user_agent(settings.version))
                    .on_page_load(make_page_load_hook(start))
                    .on_web_process_gone(make_crash_handler(fallback))
                    .on_load_failed(make_load_failure_handler())
                    .build();
  if (!window) return std::unexpected(window.error());
  return {};  // the window lives until the user closes it; nothing keeps a reference
}

}  // namespace qorva::window
