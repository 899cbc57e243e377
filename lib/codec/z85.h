#pragma once
// Z85 (ZeroMQ RFC 32): four bytes, read big-endian, become five characters.

#include <cstdint>
#include <span>
#include <string>

namespace qorva::codec {

// `bytes.size()` must be a multiple of 4.
std::string z85_encode(std::span<const std::uint8_t> bytes);

}  // namespace qorva::codec
