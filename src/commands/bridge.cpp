/*
 * Decides whether a page's call may run and hands it to whichever handler takes it. A call is
 * first classed as local or remote by its caller URL, then the policy resolves its grants, and
 * only a call that passes the gate reaches dispatch. Refusals and names nobody takes are answered
 * here with an error reply; otherwise replying is left to the handler. The text for a wrong bridge
 * key is built separately and shares no state with this path.
 */
#include "src/commands/bridge.h"

#include <algorithm>

#include "src/commands/json_text.h"

namespace qorva::commands {

OriginKind classify_origin(const BridgeContext& context, const web::Url& caller) {
  const std::string host = caller.host.value_or("");
  if (caller.scheme == context.local_scheme && host == context.local_host) {
    return settings::LocalOrigin{};
  }
  // Scheme, host and port must all match; the path is ignored, so any page under the frontend's
  // origin counts as local.
  if (context.frontend_base) {
    const auto& base = *context.frontend_base;
    if (caller.scheme == base.scheme && caller.host == base.host && caller.port == base.port) {
      return settings::LocalOrigin{};
    }
  }
  if (std::ranges::find(context.own_schemes, caller.scheme) != context.own_schemes.end()) {
    return settings::LocalOrigin{};
  }
  return settings::RemoteOrigin{caller.href()};
}

std::string wrong_key_line(std::string_view received, std::string_view own_key) {
  std::string line = "[bridge] dropped a call with a wrong bridge key: " +
                     json_text(nlohmann::json(std::string(received.substr(0, kShownKeyBytes))));
  if (received.size() > kShownKeyBytes) {
    line += " (the first " + std::to_string(kShownKeyBytes) + " of " + std::to_string(received.size()) +
            " bytes)";
  }
  // The received text may hold the shell's key, or the escaping may have formed it. The mask has
  // characters outside the key alphabet, so no new occurrence can form across it.
  constexpr std::string_view kMask = "~key~";
  // An empty key would be found at every position, and the loop below would insert masks forever.
  if (own_key.empty()) return line;
  for (auto at = line.find(own_key); at != std::string::npos; at = line.find(own_key, at + kMask.size())) {
    line.replace(at, own_key.size(), kMask);
  }
  return line;
}

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

void dispatch(const BridgeContext& context, CommandRequest request) {
  if (!request.command.starts_with(kPluginPrefix)) {
    const std::string name = request.command;
    if (!context.router || !context.router(request)) {
      reply(request, CommandReply::error("Command " + name + " not found"));
    }
    return;
  }
  std::string_view rest = request.command;
  rest.remove_prefix(kPluginPrefix.size());
  const auto bar = rest.find('|');
  // "plugin:a|b|c" gives plugin "a" and command "b"; without a bar the whole rest is the plugin
  // and the command stays empty. Both are copies because rest views request.command, which is
  // overwritten below.
  const std::string plugin(rest.substr(0, bar));
  std::string command;
  if (bar != std::string_view::npos) {
    auto after = rest.substr(bar + 1);
    command = std::string(after.substr(0, after.find('|')));
  }
  request.command = command;
  // Three outcomes: nullopt means no such plugin, false means the plugin lacks the command, true
  // means it was taken.
  std::optional<bool> taken;
  if (context.plugins) taken = context.plugins(plugin, request);
  if (!taken) {
    reply(request, CommandReply::error("plugin " + plugin + " not found"));
  } else if (!*taken) {
    reply(request, CommandReply::error("Command " + command + " not found"));
  }
}

}  // namespace

void handle_call(const BridgeContext& context, CommandRequest request) {
  request.origin_kind = classify_origin(context, request.caller_url);

  if (context.policy != nullptr) {
    // Resolved before dispatch strips the prefix, so the policy sees the full "plugin:" name.
    request.grants = context.policy->resolve(request.command, request.window_label, request.webview_label,
                                             request.origin_kind);
  }
  // Only a local, unprefixed command can skip the gate, and only while the policy has no manifest
  // for own commands. A null policy never skips it.
  const bool gate_skipped = !request.command.starts_with(kPluginPrefix) &&
                            std::holds_alternative<settings::LocalOrigin>(request.origin_kind) &&
                            context.policy != nullptr && !context.policy->own_command_manifest();
  if (!gate_skipped && request.grants.empty()) {
    reply(request, CommandReply::error("Command " + request.command + " not allowed by ACL"));
    return;
  }
  dispatch(context, std::move(request));
}

}  // namespace qorva::commands
