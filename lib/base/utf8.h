#pragma once
// Strict UTF-8 validation and lossy decoding (bytes that do not form valid UTF-8 become U+FFFD,
// one replacement per maximal invalid subpart, as the Encoding Standard's "UTF-8 decode" does).

#include <cstdint>
#include <string>
#include <string_view>

namespace qorva {

// The UTF-8 sequence at `in[i]`: how many bytes it spans and whether it is well formed (no
// overlong form, no surrogate, nothing above U+10FFFF). An ill-formed one spans its maximal
// subpart, at least one byte: the unit a decoder replaces with one U+FFFD.
struct Utf8Step {
  std::size_t length;
  bool valid;
};

inline Utf8Step utf8_step(std::string_view in, std::size_t i) {
  const auto b0 = static_cast<std::uint8_t>(in[i]);
  if (b0 < 0x80) return {1, true};
  std::size_t length = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return {1, false};
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (i + k >= in.size()) return {k, false};
    const auto b = static_cast<std::uint8_t>(in[i + k]);
    if (b < lo || b > hi) return {k, false};
    lo = 0x80;
    hi = 0xBF;
  }
  return {length, true};
}

inline bool is_valid_utf8(std::string_view in) {
  for (std::size_t i = 0; i < in.size();) {
    const Utf8Step step = utf8_step(in, i);
    if (!step.valid) return false;
    i += step.length;
  }
  return true;
}

inline std::string utf8_lossy(std::string_view in) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size();) {
    const Utf8Step step = utf8_step(in, i);
    if (step.valid) {
      out.append(in.substr(i, step.length));
    } else {
      out += kReplacement;
    }
    i += step.length;
  }
  return out;
}

// Percent-decoding of the URL Standard ("%" followed by two hex digits becomes that byte,
// anything else stays as it is), followed by the lossy UTF-8 step above.
inline std::string percent_decode_lossy(std::string_view in) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  bytes.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && hex(in[i + 1]) >= 0 && hex(in[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex(in[i + 1]) * 16 + hex(in[i + 2])));
      i += 2;
    } else {
      bytes.push_back(in[i]);
    }
  }
  return utf8_lossy(bytes);
}

// The longest prefix of `text` of at most `limit` bytes that does not end inside a UTF-8
// sequence (for cutting a text to a bounded length).
inline std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<std::uint8_t>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace qorva
