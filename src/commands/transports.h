#pragma once
// The two transports of the command bridge for one web view, from what the web view delivers to
// the one reply: intake, the bridge-key check before the rest of the call is read, the common
// handling (bridge.h) and the reply in the transport's own form. No platform code. Main thread.

#include <memory>
#include <string>
#include <string_view>

#include "src/commands/bridge.h"
#include "src/commands/refused_calls.h"
#include "src/shell/web_view.h"

namespace qorva::commands {

// One web view's scheme transport. A call with a wrong key is parked unanswered (refused_calls.h);
// its body is never read.
class SchemeTransport {
 public:
  SchemeTransport(std::shared_ptr<const BridgeContext> context, std::shared_ptr<RefusedCalls> refused)
      : context_(std::move(context)), refused_(std::move(refused)) {}
  explicit SchemeTransport(const std::shared_ptr<const BridgeContext>& context)
      : SchemeTransport(context, std::make_shared<RefusedCalls>(context)) {}

  void handle(shell::SchemeRequest request, const shell::WebViewRef& view, shell::SchemeResponder responder);

  const RefusedCalls& refused() const { return *refused_; }

 private:
  std::shared_ptr<const BridgeContext> context_;
  std::shared_ptr<RefusedCalls> refused_;
};

// One posted message. The reply is evaluated in the page's world of `view` (the page object's
// runCallback), a console error in the bridge's world; a wrong key goes to `refused`.
void handle_message(const BridgeContext& context, const shell::MessageText& message,
                    const shell::WebViewRef& view, RefusedCalls& refused);
// A message whose text is valid only during the call.
inline void handle_message(const BridgeContext& context, std::string_view text, const shell::WebViewRef& view,
                           RefusedCalls& refused) {
  handle_message(context, shell::MessageText{text, nullptr}, view, refused);
}

}  // namespace qorva::commands
