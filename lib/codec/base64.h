#pragma once
// Base64, RFC 4648 standard alphabet, strict: padding exactly as the length requires and the
// unused bits of the last symbol zero. Error texts name the problem and the offset.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"

namespace qorva::codec {

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace qorva::codec
