// Z85 as ZeroMQ RFC 32 gives it: each 4-byte group is a big-endian 32-bit number written as
// five base-85 digits, most significant first.

#include "lib/codec/z85.h"

#include <array>

namespace qorva::codec {
namespace {

constexpr char kAlphabet[] =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

constexpr std::array<std::int8_t, 256> kValues = [] {
  std::array<std::int8_t, 256> t{};
  t.fill(-1);
  for (int i = 0; i < 85; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}();

}  // namespace

std::string z85_encode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() % 4 != 0) return {};
  std::string out(bytes.size() / 4 * 5, '\0');
  for (std::size_t i = 0, o = 0; i < bytes.size(); i += 4, o += 5) {
    std::uint32_t n = (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) |
                      (std::uint32_t{bytes[i + 2]} << 8) | bytes[i + 3];
    for (std::size_t k = 5; k-- > 0;) {
      out[o + k] = kAlphabet[n % 85];
      n /= 85;
    }
  }
  return out;
}

Result<std::vector<std::uint8_t>> z85_decode(std::string_view text) {
  if (text.size() % 5 != 0)
    return fail("Z85 text length " + std::to_string(text.size()) + " is not a multiple of 5");
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 5 * 4);
  for (std::size_t i = 0; i < text.size(); i += 5) {
    std::uint64_t n = 0;
    for (std::size_t k = 0; k < 5; ++k) {
      const std::int8_t v = kValues[static_cast<unsigned char>(text[i + k])];
      if (v < 0) return fail("invalid Z85 character at offset " + std::to_string(i + k));
      n = n * 85 + static_cast<std::uint64_t>(v);
    }
    if (n > 0xFFFFFFFFu) return fail("Z85 group at offset " + std::to_string(i) + " exceeds 32 bits");
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(n >> shift));
  }
  return out;
}

}  // namespace qorva::codec
