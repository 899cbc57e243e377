/*
 * Fills the two embedded scripts with their wire names, labels and key by plain text replacement.
 * Each script goes through two passes, first for the tokens both share and then for its own.
 */
#include "src/commands/page_bridge.h"

#include <utility>

#include "src/commands/json_text.h"
#include "src/commands/message_intake.h"
#include "src/commands/wire.h"

namespace qorva::commands {
namespace {

using Tokens = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// The quotes around the token are part of the match, because the JSON literal put in its place
// brings its own quotes.
void replace_token(std::string& script, std::string_view token, std::string_view value) {
  std::string quoted = "\"@@QORVA_";
  quoted.append(token).append("@@\"");
  const std::string literal = script_safe_json(json_text(nlohmann::json(std::string(value))));
  // The search resumes after the inserted literal, so a value that contains the token's own text
  // cannot make this loop run forever.
  for (auto at = script.find(quoted); at != std::string::npos;
       at = script.find(quoted, at + literal.size())) {
    script.replace(at, quoted.size(), literal);
  }
}

std::string render(std::string_view source, Tokens tokens) {
  std::string script(source);
  for (const auto& [token, value] : tokens) replace_token(script, token, value);
  return script;
}

}  // namespace

PageBridgeScripts render_page_bridge(std::string_view key, std::string_view window_label,
                                     std::string_view webview_label) {
  // The token list holds only views, so this string has to stay alive and unchanged until both
  // shared passes are done.
  std::string scheme_base(wire::kScheme);
  scheme_base.append("://").append(wire::kHost).append("/");
  const Tokens shared = {
      {"SCHEME_BASE", scheme_base},
      {"HELLO_EVENT", wire::kHelloEvent},
      {"CONNECT_EVENT", wire::kConnectEvent},
  };
  PageBridgeScripts scripts;
  scripts.page = render(page_bridge_source(), shared);
  scripts.page = render(
      scripts.page,
      {{"PAGE_OBJECT", wire::kPageObject}, {"WINDOW_LABEL", window_label}, {"WEBVIEW_LABEL", webview_label}});
  scripts.world = render(page_bridge_world_source(), shared);
  // The key is passed in this list alone, so it is never written into the page's script.
  scripts.world = render(scripts.world, {
                                            {"BRIDGE_KEY", key},
                                            {"CALLBACK_HEADER", wire::kCallbackHeader},
                                            {"ERROR_HEADER", wire::kErrorHeader},
                                            {"KEY_HEADER", wire::kKeyHeader},
                                            {"RESULT_HEADER", wire::kResultHeader},
                                            {"CHANNEL", wire::kChannel},
                                        });
  return scripts;
}

}  // namespace qorva::commands
