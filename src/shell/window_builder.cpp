/*
 * Collects the options for one window and hands them to the application core, which creates it.
 * The setters only store values, and a repeated call replaces the earlier one; nothing reaches the
 * backend until build().
 */
#include "src/shell/window_builder.h"

#include "src/shell/app_core.h"

namespace qorva::shell {

WindowBuilder::WindowBuilder(AppHandle app, std::string label, std::string external_url)
    : app_(std::move(app)) {
  options_.label = std::move(label);
  options_.url = std::move(external_url);
}

WindowBuilder& WindowBuilder::title(std::string text) {
  options_.title = std::move(text);
  // Returns a reference to this builder, so a chain begun on a temporary must reach build() within
  // the same full expression.
  return *this;
}

WindowBuilder& WindowBuilder::inner_size(std::uint32_t width, std::uint32_t height) {
  options_.inner_size = Size{width, height};
  return *this;
}

WindowBuilder& WindowBuilder::min_inner_size(std::uint32_t width, std::uint32_t height) {
  options_.min_inner_size = Size{width, height};
  return *this;
}

WindowBuilder& WindowBuilder::user_agent(std::string text) {
  options_.user_agent = std::move(text);
  return *this;
}

WindowBuilder& WindowBuilder::on_page_load(PageLoadHandler handler) {
  options_.on_page_load = std::move(handler);
  return *this;
}

WindowBuilder& WindowBuilder::on_web_process_gone(WebProcessGoneHandler handler) {
  options_.on_web_process_gone = std::move(handler);
  return *this;
}

WindowBuilder& WindowBuilder::on_load_failed(LoadFailedHandler handler) {
  options_.on_load_failed = std::move(handler);
  return *this;
}

// The options are passed by const reference and stay in the builder afterwards.
Result<WindowRef> WindowBuilder::build() { return app_.core().create_window(options_); }

}  // namespace qorva::shell
