/*
 * Converts between UTF-8 bytes and arrays of code points, and classifies name characters through
 * ICU's Unicode properties. Decoding does not fail: ill-formed input turns into U+FFFD, so a round
 * trip yields well-formed UTF-8 but not always the same bytes. Encoding does no such check and
 * relies on being given scalar values, which is what the decoder produces.
 */
#include "lib/web/urlpattern/code_points.h"

#include <unicode/uchar.h>

namespace qorva::web::urlpattern {

std::u32string to_code_points(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    }
    // Lead byte: sequence length and the smallest code point it may encode (no overlongs).
    int len = 0;
    char32_t cp = 0, min = 0;
    // Bytes 0x80 to 0xC1 and those above 0xF4 cannot lead a sequence; they leave len at 0.
    if (b0 >= 0xC2 && b0 <= 0xDF)
      len = 2, cp = b0 & 0x1Fu, min = 0x80;
    else if (b0 >= 0xE0 && b0 <= 0xEF)
      len = 3, cp = b0 & 0x0Fu, min = 0x800;
    else if (b0 >= 0xF0 && b0 <= 0xF4)
      len = 4, cp = b0 & 0x07u, min = 0x10000;
    int got = 1;
    while (len > 0 && got < len && i + static_cast<std::size_t>(got) < s.size()) {
      const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(got)]);
      if ((b & 0xC0) != 0x80) break;
      cp = (cp << 6) | (b & 0x3Fu);
      ++got;
    }
    if (len == 0 || got < len || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(0xFFFD);
      // Skips only the bytes accepted so far: E2 82 41 stops with got at 2, gives one U+FFFD, and
      // 41 is then read as 'A'.
      i += static_cast<std::size_t>(len == 0 ? 1 : got);
      continue;
    }
    out.push_back(cp);
    i += static_cast<std::size_t>(len);
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  // U+20AC, for example, takes the third branch and becomes E2 82 AC.
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string to_utf8(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t c : code_points) append_utf8(out, c);
  return out;
}

bool is_valid_name_code_point(char32_t c, bool first) {
  if (c == U'$') return true;
  const auto u = static_cast<UChar32>(c);
  // '_' needs naming only here, since ID_Continue already contains it.
  if (first) return c == U'_' || u_hasBinaryProperty(u, UCHAR_ID_START);
  return c == 0x200C || c == 0x200D || u_hasBinaryProperty(u, UCHAR_ID_CONTINUE);
}

}  // namespace qorva::web::urlpattern
