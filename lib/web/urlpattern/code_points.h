#pragma once
// Code-point helpers for URL Pattern: the tokenizer and the parsers index their input by code
// point, while the public interface and PCRE2 use UTF-8.

#include <string>
#include <string_view>

namespace qorva::web::urlpattern {

// Decodes UTF-8; an ill-formed sequence becomes U+FFFD, as a conversion to a scalar value string.
std::u32string to_code_points(std::string_view utf8);
void append_utf8(std::string& out, char32_t c);
std::string to_utf8(std::u32string_view code_points);

// The tokenizer's name code points: ID_Start, '$' and '_' first; then ID_Continue, '$', ZWNJ, ZWJ.
bool is_valid_name_code_point(char32_t c, bool first);

inline bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
inline bool is_ascii_hex_digit(char32_t c) {
  return is_ascii_digit(c) || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F');
}

}  // namespace qorva::web::urlpattern
