#pragma once
// The two transports of the command bridge for one web view, from what the web view delivers to
// the one reply: intake, the bridge-key check before the rest of the call is read, the common
// handling (bridge.h) and the reply in the transport's own form. No platform code. Main thread.

#include <memory>
#include <string>
#include <string_view>

#include "src/commands/bridge.h"
#include "src/commands/parked_calls.h"
#include "src/shell/web_view.h"

namespace qorva::commands {

// One web view's scheme transport. A call with a wrong key is parked unanswered; its body is
// never read.
class SchemeTransport {
 public:
  explicit SchemeTransport(std::shared_ptr<const BridgeContext> context,
                           std::size_t parked_cap = ParkedCalls::kCap)
      : context_(std::move(context)), parked_(parked_cap) {}

  void handle(shell::SchemeRequest request, const shell::WebViewRef& view, shell::SchemeResponder responder);

  std::size_t parked() const { return parked_.size(); }

 private:
  std::shared_ptr<const BridgeContext> context_;
  ParkedCalls parked_;
};

// One posted message. The reply is evaluated in the page's world of `view` (the page object's
// runCallback), a console error in the bridge's world.
void handle_message(const BridgeContext& context, const shell::MessageText& message,
                    const shell::WebViewRef& view);
// A message whose text is valid only during the call.
inline void handle_message(const BridgeContext& context, std::string_view text,
                           const shell::WebViewRef& view) {
  handle_message(context, shell::MessageText{text, nullptr}, view);
}

}  // namespace qorva::commands
