// Strict RFC 4648 base64. Decoding checks, in this order: every symbol before the trailing
// "=" run is in the alphabet (a "=" elsewhere is an invalid symbol); the symbol count leaves
// no lone 6 bits; the "=" run is exactly as long as the symbol count requires; the bits of the
// last symbol that carry no data are zero. Bytes in messages are written in decimal.

#include "lib/codec/base64.h"

#include <array>

namespace qorva::codec {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> kValues = [] {
  std::array<std::int8_t, 256> t{};
  t.fill(-1);
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}();

std::string byte_at(std::string_view text, std::size_t i) {
  return std::to_string(static_cast<unsigned char>(text[i]));
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n =
        (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t n = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) n |= std::uint32_t{bytes[i + 1]} << 8;
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  std::size_t symbols = text.size();
  while (symbols > 0 && text[symbols - 1] == '=') --symbols;
  const std::size_t padding = text.size() - symbols;

  for (std::size_t i = 0; i < symbols; ++i) {
    if (kValues[static_cast<unsigned char>(text[i])] < 0) {
      return fail("Invalid symbol " + byte_at(text, i) + ", offset " + std::to_string(i) + ".");
    }
  }
  const std::size_t tail = symbols % 4;  // symbols in the last, partial group
  if (tail == 1) return fail("Invalid input length.");
  if (padding != (tail == 0 ? 0 : 4 - tail)) return fail("Invalid padding.");

  auto value = [&](std::size_t i) { return std::uint32_t(kValues[static_cast<unsigned char>(text[i])]); };
  if (tail > 0) {
    const std::uint32_t unused_mask = tail == 2 ? 0x0F : 0x03;
    if (value(symbols - 1) & unused_mask) {
      return fail("Invalid last symbol " + byte_at(text, symbols - 1) + ", offset " +
                  std::to_string(symbols - 1) + ".");
    }
  }

  std::vector<std::uint8_t> out;
  out.reserve(symbols / 4 * 3 + 2);
  std::size_t i = 0;
  for (; i + 4 <= symbols; i += 4) {
    const std::uint32_t n = (value(i) << 18) | (value(i + 1) << 12) | (value(i + 2) << 6) | value(i + 3);
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(n));
  }
  if (tail > 0) {
    std::uint32_t n = (value(i) << 18) | (value(i + 1) << 12);
    if (tail == 3) n |= value(i + 2) << 6;
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (tail == 3) out.push_back(static_cast<std::uint8_t>(n >> 8));
  }
  return out;
}

}  // namespace qorva::codec
