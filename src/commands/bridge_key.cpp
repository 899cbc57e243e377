/*
 * Makes the key from system randomness and compares received text with it.
 */
#include "src/commands/bridge_key.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "lib/codec/z85.h"

namespace qorva::commands {

Result<BridgeKey> BridgeKey::generate() {
  std::uint8_t bytes[16];
  if (getentropy(bytes, sizeof bytes) != 0) {
    return fail(std::string("getentropy failed: ") + std::strerror(errno));
  }
  return BridgeKey(codec::z85_encode(bytes));
}

bool BridgeKey::matches(std::string_view received) const {
  if (received.size() != text_.size()) return false;
  unsigned char diff = 0;
  // Differences are gathered over the whole key without leaving the loop early, so the work does
  // not show where the first mismatch lies.
  for (std::size_t i = 0; i < text_.size(); ++i) {
    diff |= static_cast<unsigned char>(text_[i] ^ received[i]);
  }
  return diff == 0;
}

}  // namespace qorva::commands
