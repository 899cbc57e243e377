#include "src/shell/app_builder.h"

namespace qorva::shell {

AppBuilder& AppBuilder::plugin(std::unique_ptr<Plugin> plugin) {
  registration_.plugins.push_back(std::move(plugin));
  return *this;
}

AppBuilder& AppBuilder::command_handler(CommandHandler handler) {
  registration_.command_handler = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
  registration_.setup_hook = std::move(hook);
  return *this;
}

AppBuilder& AppBuilder::web_view_hook(WebViewHook hook) {
  registration_.web_view_hooks.push_back(std::move(hook));
  return *this;
}

// AppBuilder::build() is defined by the platform backend that is linked in.

}  // namespace qorva::shell
