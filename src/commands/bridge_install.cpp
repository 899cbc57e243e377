#include "src/commands/bridge_install.h"

#include <memory>
#include <optional>

#include "src/commands/bridge.h"
#include "src/commands/command_router.h"
#include "src/commands/page_bridge.h"
#include "src/commands/transports.h"
#include "src/commands/wire.h"
#include "src/diagnostics/bench_log.h"
#include "src/settings/shell_settings.h"
#include "src/shell/plugin.h"

namespace qorva::commands {
namespace {

// Both closures hold this through a shared_ptr, so it outlives install_command_bridge(). Every web
// view therefore uses the same key, opener and router.
struct SharedState {
  BridgeKey key;
  std::shared_ptr<UrlOpener> opener;
  std::optional<CommandRouter> router;  // made with the settings, at the first web view
};

std::shared_ptr<const BridgeContext> make_context(const SharedState& state, const shell::AppHandle& app) {
  auto context = std::make_shared<BridgeContext>();
  context->key = state.key;
  context->policy = app.settings().access_policy.get();
  // An empty base, or one that does not parse, leaves frontend_base at its default and does not
  // fail the setup.
  if (const std::string& base = app.settings().frontend_base; !base.empty()) {
    if (auto url = web::parse_url(base)) context->frontend_base = std::move(*url);
  }
  // The application owns the views that own these handlers; the handle keeps it alive as long
  // as any of them can run (the process ends without tearing the application down).
  context->router = [app](CommandRequest& request) {
    const auto& handler = app.command_handler();
    return handler && handler(request);
  };
  context->plugins = [app](std::string_view name, CommandRequest& request) -> std::optional<bool> {
    shell::Plugin* plugin = app.plugin(name);
    // nullopt says that there is no such plugin, which stays distinct from a plugin that was found
    // and returned false.
    if (plugin == nullptr) return std::nullopt;
    return plugin->handle(request);
  };
  context->error_line = [](std::string_view text) { diagnostics::BenchLog::error_line(text); };
  return context;
}

Result<void> attach_to_web_view(SharedState& state, shell::WebViewSetup& setup) {
  shell::AppHandle app = setup.app();
  if (!state.router) {
    state.router.emplace(
        CommandServices{[](std::string_view data) { diagnostics::BenchLog::page_report(data); },
                        [opener = state.opener](const std::string& url) { return opener->open(url); },
                        sign_in_prefix(app.settings().host)});
  }
  auto context = make_context(state, app);
  auto refused = std::make_shared<RefusedCalls>(context);
  auto transport = std::make_shared<SchemeTransport>(context, refused);
  setup.on_document_gone([refused] { refused->document_gone(); });

  auto scheme = setup.register_uri_scheme(
      std::string(wire::kScheme), shell::SchemeFlags{.secure = true, .cors_enabled = true},
      shell::SchemeHandler([transport](shell::SchemeRequest request, const shell::WebViewRef& view,
                                       shell::SchemeResponder responder) {
        transport->handle(std::move(request), view, std::move(responder));
      }));
  if (!scheme) return scheme;

  auto channel = setup.add_script_message_handler(
      std::string(wire::kChannel),
      [context, refused](const shell::MessageText& message, const shell::WebViewRef& view) {
        handle_message(*context, message, view, *refused);
      },
      std::string(wire::kWorld));
  if (!channel) return channel;

  // The bridge's world first, so that its half is in place when the page's half starts; the two
  // find each other in either order.
  auto scripts = render_page_bridge(state.key.text(), setup.window_label(), setup.web_view_label());
  setup.add_user_script(std::move(scripts.world), std::string(wire::kWorld));
  setup.add_user_script(std::move(scripts.page));
  return {};
}

}  // namespace

void install_command_bridge(shell::AppBuilder& builder, BridgeKey key, std::shared_ptr<UrlOpener> opener) {
  auto state = std::make_shared<SharedState>(SharedState{std::move(key), std::move(opener), std::nullopt});
  // The router is empty until the web view hook has run once; the guard makes a request before
  // that come back as not handled.
  builder.command_handler(
      [state](CommandRequest& request) { return state->router && state->router->handle(request); });
  builder.web_view_hook([state](shell::WebViewSetup& setup) { return attach_to_web_view(*state, setup); });
}

}  // namespace qorva::commands
