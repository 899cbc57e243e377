#include "src/commands/transports.h"

#include <memory>

#include "src/commands/message_intake.h"
#include "src/commands/scheme_intake.h"
#include "src/commands/wire.h"

namespace qorva::commands {

void SchemeTransport::handle(shell::SchemeRequest request, const shell::WebViewRef& view,
                             shell::SchemeResponder responder) {
  auto head = scheme_head(request);
  if (auto* answer = std::get_if<shell::SchemeResponse>(&head)) {
    responder.respond(std::move(*answer));
    return;
  }
  auto& call_head = std::get<SchemeCallHead>(head);
  if (!context_->key.matches(call_head.bridge_key)) {
    // What the request holds here: WebKit's copy of its body above all.
    std::size_t bytes = request.body.size() + request.uri.size();
    for (const auto& [name, value] : call_head.headers) bytes += name.size() + value.size();
    refused_->park(call_head.bridge_key, std::move(responder), bytes);
    return;
  }
  auto call = scheme_call(std::move(call_head), request.body);
  if (auto* answer = std::get_if<shell::SchemeResponse>(&call)) {
    responder.respond(std::move(*answer));
    return;
  }
  auto& request_out = std::get<CommandRequest>(call);
  request_out.window_label = view.window_label();
  request_out.webview_label = view.label();
  // A handler that keeps the call and then drops it unanswered still gets a readable answer.
  static const auto unanswered = std::make_shared<const shell::SchemeResponse>(
      text_response(500, "the call was dropped without a reply"));
  responder.answer_if_dropped(unanswered);
  request_out.reply_channel =
      ReplyChannel([responder](const CommandReply& reply) { responder.respond(scheme_reply(reply)); });
  handle_call(*context_, std::move(request_out));
}

void handle_message(const BridgeContext& context, const shell::MessageText& message,
                    const shell::WebViewRef& view, RefusedCalls& refused) {
  const auto refuse = [&view](const Error& failure) {
    view.evaluate_script(console_error_script(failure.message), std::string(wire::kWorld));
  };
  auto envelope = message_envelope(message.text);
  if (!envelope) return refuse(envelope.error());
  if (!context.key.matches(envelope->key)) return refused.dropped(envelope->key);
  auto call = message_intake(*envelope, message.owner);
  if (!call) return refuse(call.error());
  call->window_label = view.window_label();
  call->webview_label = view.label();
  // The reply calls the frozen page object's runCallback in the page's own world, which the
  // page can neither replace nor shadow.
  call->reply_channel =
      ReplyChannel([view, ok = call->callback_id, err = call->error_id](const CommandReply& reply) {
        view.evaluate_script(message_reply_script(ok, err, reply));
      });
  handle_call(context, std::move(*call));
}

}  // namespace qorva::commands
