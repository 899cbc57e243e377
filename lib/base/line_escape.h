#pragma once
// One physical line for a diagnostic text: control characters become visible escapes, so a
// value inserted into a line can neither end it nor rewrite the terminal. A line feed becomes
// "\n"; every other C0 control, DEL, the C1 controls (U+0080 to U+009F) and bytes that are not
// valid UTF-8 become "\xNN", one per byte. All other text, printable UTF-8 included, stays.

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base/utf8.h"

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
    const Utf8Step step = utf8_step(in, i);
    const bool c1_control = step.valid && b == 0xC2 && static_cast<std::uint8_t>(in[i + 1]) <= 0x9F;
    if (!step.valid) {
      escape_byte(b);  // one byte at a time, so every byte of a broken sequence shows
      ++i;
    } else if (c1_control) {
      escape_byte(b);
      escape_byte(static_cast<std::uint8_t>(in[i + 1]));
      i += 2;
    } else {
      out.append(in.substr(i, step.length));
      i += step.length;
    }
  }
  return out;
}

}  // namespace qorva
