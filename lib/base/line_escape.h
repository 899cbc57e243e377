#pragma once
// One physical line for a diagnostic text: control characters become visible escapes, so a
// value inserted into a line can neither end it nor rewrite the terminal. A line feed becomes
// "\n"; every other C0 control, DEL, the C1 controls (U+0080 to U+009F) and bytes that are not
// valid UTF-8 become "\xNN", one per byte. All other text, printable UTF-8 included, stays.

#include <cstdint>
#include <string>
#include <string_view>

namespace qorva {

inline std::string escape_controls(std::string_view in) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(in.size());
  const auto escape_byte = [&](std::uint8_t b) {
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 0xf];
  };
  std::size_t i = 0;
  while (i < in.size()) {
    const auto b = static_cast<std::uint8_t>(in[i]);
    if (b == '\n') {
      out += "\\n";
      ++i;
      continue;
    }
    if (b < 0x20 || b == 0x7f) {
      escape_byte(b);
      ++i;
      continue;
    }
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    // The length of a valid UTF-8 sequence starting here, or 0.
    std::size_t need = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    }
    bool valid = need > 0;
    for (std::size_t k = 1; valid && k <= need; ++k) {
      if (i + k >= in.size()) {
        valid = false;
        break;
      }
      const auto c = static_cast<std::uint8_t>(in[i + k]);
      if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) valid = false;
    }
    const bool c1_control = valid && b == 0xC2 && static_cast<std::uint8_t>(in[i + 1]) <= 0x9F;
    if (!valid) {
      escape_byte(b);
      ++i;
    } else if (c1_control) {
      escape_byte(b);
      escape_byte(static_cast<std::uint8_t>(in[i + 1]));
      i += 2;
    } else {
      out.append(in.substr(i, need + 1));
      i += need + 1;
    }
  }
  return out;
}

}  // namespace qorva
