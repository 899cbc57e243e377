#pragma once
// The common handling of one page call, whichever transport brought it: the bridge-key check
// (which each transport makes first, before it reads the rest of the call), then origin class,
// grant resolution, the access gate and dispatch. Runs on the main thread; the reply is sent
// before handle_call returns, unless a handler keeps the request to answer later.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/web/url/url.h"
#include "src/commands/bridge_key.h"
#include "src/commands/command_request.h"
#include "src/commands/wire.h"
#include "src/settings/access_policy.h"

namespace qorva::commands {

struct BridgeContext {
  BridgeKey key = BridgeKey::from_text("");
  // The address that serves the embedded page, "qorva://localhost".
  std::string local_scheme = "qorva";
  std::string local_host = "localhost";
  // The settings' front-end base address, when they give one (a dev server).
  std::optional<web::Url> frontend_base;
  // Every custom scheme the shell registers.
  std::vector<std::string> own_schemes = {"qorva", std::string(wire::kScheme)};
  const settings::AccessPolicy* policy = nullptr;
  // The CommandRouter: true when it took the request.
  std::function<bool(CommandRequest&)> router;
  // Plugins: nullopt when no plugin has that name, else whether it took the request.
  std::function<std::optional<bool>(std::string_view plugin, CommandRequest&)> plugins;
  // Writes one whole line to standard error (the wrong-key lines, see refused_calls.h).
  std::function<void(std::string_view line)> error_line;
};

// Local when the caller is on the local scheme's address, on the front-end base address, or on
// any of the shell's own schemes; remote (with its URL) otherwise.
OriginKind classify_origin(const BridgeContext& context, const web::Url& caller);

// The wrong-key line. It names the received key (its first kShownKeyBytes bytes) and never holds
// the shell's own key, not even inside a longer received text.
inline constexpr std::size_t kShownKeyBytes = 64;
std::string wrong_key_line(std::string_view received, std::string_view own_key);

// Origin class, grants, the access gate and dispatch for a call whose key was accepted.
void handle_call(const BridgeContext& context, CommandRequest request);

}  // namespace qorva::commands
