#pragma once
// BridgeKey: the per-run secret the page bridge sends with every call. 20 characters, the
// Z85 encoding of 16 bytes from getentropy. Created once when the shell is built.

#include <string>

#include "lib/base/result.h"

namespace qorva::commands {

class BridgeKey {
 public:
  static Result<BridgeKey> generate();
  static BridgeKey from_text(std::string text) { return BridgeKey(std::move(text)); }

  const std::string& text() const { return text_; }
  bool matches(std::string_view received) const;  // constant time over the key's length

 private:
  explicit BridgeKey(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace qorva::commands
