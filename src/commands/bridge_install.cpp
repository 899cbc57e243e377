#include "src/commands/bridge_install.h"

#include <unistd.h>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "src/commands/bridge.h"
#include "src/commands/command_router.h"
#include "src/commands/message_intake.h"
#include "src/commands/page_bridge.h"
#include "src/commands/scheme_intake.h"
#include "src/commands/wire.h"
#include "src/platform/linux/url_opener.h"
#include "src/settings/shell_settings.h"
#include "src/shell/plugin.h"
#include "src/startup/bench_log.h"

namespace qorva::commands {
namespace {

// Scheme calls that were dropped (wrong key) or that a plugin keeps to answer later stay
// unfinished: their responders are parked here, per web view, so that WebKit's request stays
// open and the page's promise pending. The oldest is let go (and finished) past the cap.
class ParkedResponders {
 public:
  void park(shell::SchemeResponder responder) {
    std::erase_if(parked_, [](const shell::SchemeResponder& r) { return r.answered(); });
    parked_.push_back(std::move(responder));
    if (parked_.size() > kCap) parked_.pop_front();
  }

 private:
  static constexpr std::size_t kCap = 256;
  std::deque<shell::SchemeResponder> parked_;
};

struct SharedState {
  BridgeKey key;
  std::optional<CommandRouter> router;  // made with the settings, at the first web view
};

std::shared_ptr<const BridgeContext> make_context(const SharedState& state, const shell::AppHandle& app) {
  auto context = std::make_shared<BridgeContext>();
  context->key = state.key;
  context->policy = app.settings().access_policy.get();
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
    if (plugin == nullptr) return std::nullopt;
    return plugin->handle(request);
  };
  context->error_line = [](std::string_view text) { startup::BenchLog::error_line(text); };
  return context;
}

Result<void> attach_to_web_view(SharedState& state, shell::WebViewSetup& setup) {
  shell::AppHandle app = setup.app();
  if (!state.router) {
    state.router.emplace(CommandServices{
        [](std::string_view data) { startup::BenchLog::page_report(data); },
        [](const std::string& url) { return platform::open_url(url); },
        sign_in_prefix(app.settings().host)});
  }
  auto context = make_context(state, app);
  auto parked = std::make_shared<ParkedResponders>();

  auto scheme = setup.register_uri_scheme(
      std::string(wire::kScheme), shell::SchemeFlags{.secure = true, .cors_enabled = true},
      shell::SchemeHandler([context, parked](const shell::SchemeRequest& request, const shell::WebViewRef& view,
                                             shell::SchemeResponder responder) {
        auto intake = scheme_intake(request, view.alive());
        if (auto* answer = std::get_if<shell::SchemeResponse>(&intake)) {
          responder.respond(std::move(*answer));
          return;
        }
        auto call = std::get<CommandRequest>(std::move(intake));
        call.window_label = view.window_label();
        call.webview_label = view.label();
        call.reply_channel = ReplyChannel(
            [responder](const CommandReply& reply) { responder.respond(scheme_reply(reply)); });
        handle_call(*context, std::move(call));
        if (!responder.answered()) parked->park(std::move(responder));
      }));
  if (!scheme) return scheme;

  // WebKitGTK does not say which frame posted a message: the caller URL is the view's current
  // address. Only the top frame runs the page bridge and so only it knows the key.
  auto channel = setup.add_script_message_handler(
      std::string(wire::kChannel), [context](const std::string& text, const shell::WebViewRef& view) {
        auto call = message_intake(text, view.current_uri());
        if (!call) {
          view.evaluate_script(console_error_script(call.error().message));
          return;
        }
        call->window_label = view.window_label();
        call->webview_label = view.label();
        call->reply_channel = ReplyChannel(
            [view, ok = call->callback_id, err = call->error_id](const CommandReply& reply) {
              view.evaluate_script(message_reply_script(ok, err, reply));
            });
        handle_call(*context, std::move(*call));
      });
  if (!channel) return channel;

  setup.add_user_script(
      render_page_bridge(state.key.text(), setup.window_label(), setup.web_view_label()));
  return {};
}

}  // namespace

void install_command_bridge(shell::AppBuilder& builder, BridgeKey key) {
  auto state = std::make_shared<SharedState>(SharedState{std::move(key), std::nullopt});
  builder.command_handler([state](CommandRequest& request) {
    return state->router && state->router->handle(request);
  });
  builder.web_view_hook(
      [state](shell::WebViewSetup& setup) { return attach_to_web_view(*state, setup); });
}

}  // namespace qorva::commands
