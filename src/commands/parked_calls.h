#pragma once
// Scheme calls dropped for a wrong bridge key get no reply, so their requests stay open and the
// caller's fetch stays pending. Each one is parked here as its responder alone: nothing of the
// call (headers, body) is kept by the bridge. WebKit, though, keeps each open request and the
// body it copied into this process until the request is finished, and offers no way to let the
// body go sooner; so the parked calls are bounded in count and in the bytes their requests hold.
// A call that alone holds more than the byte bound is finished at once; past either bound the
// oldest parked calls are finished. Finishing is a plain refusal that carries the CORS headers,
// as every response on the scheme does. Main thread.

#include <cstddef>
#include <deque>

#include "src/shell/web_view.h"

namespace qorva::commands {

class ParkedCalls {
 public:
  static constexpr std::size_t kCap = 4096;
  static constexpr std::size_t kByteCap = std::size_t{16} << 20;

  explicit ParkedCalls(std::size_t cap = kCap, std::size_t byte_cap = kByteCap)
      : cap_(cap), byte_cap_(byte_cap) {}
  ParkedCalls(const ParkedCalls&) = delete;
  ParkedCalls& operator=(const ParkedCalls&) = delete;
  ~ParkedCalls() { finish_all(); }

  // `bytes`: what the request holds in this process, its body above all.
  void park(shell::SchemeResponder responder, std::size_t bytes);
  // Finishes every parked call (their document has gone).
  void finish_all();

  std::size_t size() const { return parked_.size(); }
  std::size_t bytes() const { return bytes_; }

 private:
  struct Parked {
    shell::SchemeResponder responder;
    std::size_t bytes;
  };
  void finish_oldest();

  std::size_t cap_;
  std::size_t byte_cap_;
  std::size_t bytes_ = 0;
  std::deque<Parked> parked_;
};

// The answer a parked call gets when it is finished after all: status 503 and a plain text.
shell::SchemeResponse dropped_call_response();

}  // namespace qorva::commands
