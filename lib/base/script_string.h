#pragma once
// A text as a JavaScript string literal that stays one literal wherever it is pasted: inside a
// script element (no "<" or ">", so no "</script>"), in evaluated script, and across lines
// (controls, quotes, backslashes and U+2028/U+2029 are escaped). Bytes are copied otherwise.

#include <string>
#include <string_view>

namespace qorva {

inline std::string script_string_literal(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool line_separator = c == 0xE2 && i + 2 < text.size() &&
                                static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                                (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8;
    if (line_separator) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else if (c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == 0x7F) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace qorva
