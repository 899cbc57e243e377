#pragma once
// Scheme calls dropped for a wrong bridge key get no reply, so their requests stay open and the
// caller's fetch stays pending. Each one is parked here as its responder alone: nothing of the
// call (headers, body) is kept by the bridge. Only abuse fills the cap; past it the oldest parked
// call is finished with a plain refusal that carries the CORS headers, as every response on the
// scheme does. When the view goes away the rest are finished the same way. Main thread.

#include <cstddef>
#include <deque>

#include "src/shell/web_view.h"

namespace qorva::commands {

class ParkedCalls {
 public:
  static constexpr std::size_t kCap = 4096;

  explicit ParkedCalls(std::size_t cap = kCap) : cap_(cap) {}
  ParkedCalls(const ParkedCalls&) = delete;
  ParkedCalls& operator=(const ParkedCalls&) = delete;
  ~ParkedCalls();

  void park(shell::SchemeResponder responder);
  std::size_t size() const { return parked_.size(); }

 private:
  std::size_t cap_;
  std::deque<shell::SchemeResponder> parked_;
};

// The answer a parked call gets when it is finished after all: status 503 and a plain text.
shell::SchemeResponse dropped_call_response();

}  // namespace qorva::commands
