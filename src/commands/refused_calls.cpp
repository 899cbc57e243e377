/*
 * Writes a line for each early wrong-key call, merely counts later ones, and settles count and
 * parked responders when the document goes.
 */
#include "src/commands/refused_calls.h"

#include <string>

namespace qorva::commands {

std::string unshown_wrong_key_line(std::size_t unshown) {
  return "[bridge] dropped " + std::to_string(unshown) + " more " + (unshown == 1 ? "call" : "calls") +
         " with a wrong bridge key in the page that went away (only the first " +
         std::to_string(RefusedCalls::kShownLines) + " are shown)";
}

void RefusedCalls::dropped(std::string_view received) {
  // With 20 calls, shown_ stops at 16 and unshown_ reaches 4.
  if (shown_ == kShownLines) {
    ++unshown_;
    return;
  }
  ++shown_;
  if (context_->error_line) context_->error_line(wrong_key_line(received, context_->key.text()));
}

void RefusedCalls::park(std::string_view received, shell::SchemeResponder responder, std::size_t bytes) {
  dropped(received);
  parked_.park(std::move(responder), bytes);
}

void RefusedCalls::document_gone() {
  parked_.finish_all();
  if (unshown_ > 0 && context_->error_line) context_->error_line(unshown_wrong_key_line(unshown_));
  // Zeroed so the next document starts its own count and the destructor's call repeats no summary.
  shown_ = 0;
  unshown_ = 0;
}

}  // namespace qorva::commands
