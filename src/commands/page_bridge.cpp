#include "src/commands/page_bridge.h"

#include "src/commands/json_text.h"
#include "src/commands/message_intake.h"

namespace qorva::commands {
namespace {

void replace_token(std::string& script, std::string_view token, std::string_view value) {
  std::string quoted = "\"";
  quoted.append(token).append("\"");
  const std::string literal = script_safe_json(json_text(nlohmann::json(std::string(value))));
  for (auto at = script.find(quoted); at != std::string::npos;
       at = script.find(quoted, at + literal.size())) {
    script.replace(at, quoted.size(), literal);
  }
}

}  // namespace

std::string render_page_bridge(std::string_view key, std::string_view window_label,
                               std::string_view webview_label) {
  std::string script(page_bridge_source());
  replace_token(script, "@@QORVA_BRIDGE_KEY@@", key);
  replace_token(script, "@@QORVA_WINDOW_LABEL@@", window_label);
  replace_token(script, "@@QORVA_WEBVIEW_LABEL@@", webview_label);
  return script;
}

}  // namespace qorva::commands
