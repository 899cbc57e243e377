/*
 * Holds the responders of dropped calls in arrival order and answers those that overflow the cap
 * or remain at destruction.
 */
#include "src/commands/parked_calls.h"

#include <memory>

#include "src/commands/scheme_intake.h"

namespace qorva::commands {

shell::SchemeResponse dropped_call_response() { return text_response(503, "the call was dropped"); }

void ParkedCalls::park(shell::SchemeResponder responder) {
  static const auto dropped = std::make_shared<const shell::SchemeResponse>(dropped_call_response());
  responder.answer_if_dropped(dropped);
  parked_.push_back(std::move(responder));
  // Trimming follows the push, so a cap of 0 answers the new call at once.
  while (parked_.size() > cap_) {
    parked_.front().respond(dropped_call_response());
    parked_.pop_front();
  }
}

ParkedCalls::~ParkedCalls() {
  for (const auto& responder : parked_) responder.respond(dropped_call_response());
}

}  // namespace qorva::commands
