#pragma once
// The calls of one web view dropped for a wrong bridge key, per document: the standard-error
// lines about them and the scheme calls parked unanswered. A page can send any number of them,
// so each document gets the first kShownLines lines and, when it goes away, one line with the
// count of the rest; its parked calls are finished then too (nobody is left to read the answer,
// and WebKit frees the request only once it is finished). Both transports of the view share one.
// Main thread.

#include <cstddef>
#include <memory>
#include <string_view>

#include "src/commands/bridge.h"
#include "src/commands/parked_calls.h"

namespace qorva::commands {

class RefusedCalls {
 public:
  static constexpr std::size_t kShownLines = 16;

  explicit RefusedCalls(std::shared_ptr<const BridgeContext> context,
                        std::size_t parked_cap = ParkedCalls::kCap,
                        std::size_t parked_bytes = ParkedCalls::kByteCap)
      : context_(std::move(context)), parked_(parked_cap, parked_bytes) {}
  RefusedCalls(const RefusedCalls&) = delete;
  RefusedCalls& operator=(const RefusedCalls&) = delete;
  ~RefusedCalls() { document_gone(); }

  // A call with `received` for its key was dropped.
  void dropped(std::string_view received);
  // The same for a scheme call, whose responder is parked (`bytes`: what its request holds).
  void park(std::string_view received, shell::SchemeResponder responder, std::size_t bytes);
  // The view's document went away: its parked calls are finished, the count of its unshown
  // lines written.
  void document_gone();

  const ParkedCalls& parked() const { return parked_; }

 private:
  std::shared_ptr<const BridgeContext> context_;
  ParkedCalls parked_;
  std::size_t shown_ = 0;
  std::size_t unshown_ = 0;
};

// The line written when a document that had more than kShownLines wrong-key calls goes away.
std::string unshown_wrong_key_line(std::size_t unshown);

}  // namespace qorva::commands
