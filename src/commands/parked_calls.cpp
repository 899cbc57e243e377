#include "src/commands/parked_calls.h"

#include <memory>

#include "src/commands/scheme_intake.h"

namespace qorva::commands {

shell::SchemeResponse dropped_call_response() { return text_response(503, "the call was dropped"); }

void ParkedCalls::park(shell::SchemeResponder responder, std::size_t bytes) {
  if (bytes > byte_cap_) {
    responder.respond(dropped_call_response());
    return;
  }
  static const auto dropped = std::make_shared<const shell::SchemeResponse>(dropped_call_response());
  responder.answer_if_dropped(dropped);
  parked_.push_back({std::move(responder), bytes});
  bytes_ += bytes;
  while (parked_.size() > cap_ || bytes_ > byte_cap_) finish_oldest();
}

void ParkedCalls::finish_oldest() {
  Parked oldest = std::move(parked_.front());
  parked_.pop_front();
  bytes_ -= oldest.bytes;
  oldest.responder.respond(dropped_call_response());
}

void ParkedCalls::finish_all() {
  while (!parked_.empty()) finish_oldest();
}

}  // namespace qorva::commands
