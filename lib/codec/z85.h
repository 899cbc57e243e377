#pragma once
// Z85 (ZeroMQ RFC 32): four bytes, read big-endian, become five characters.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"

namespace qorva::codec {

// `bytes.size()` must be a multiple of 4 (Z85 has no padding); any other size gives "".
std::string z85_encode(std::span<const std::uint8_t> bytes);

// The inverse: `text.size()` a multiple of 5, every character in the Z85 alphabet, and every
// group at most 0xFFFFFFFF.
Result<std::vector<std::uint8_t>> z85_decode(std::string_view text);

}  // namespace qorva::codec
