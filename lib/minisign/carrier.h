#pragma once
// The carrier of a minisign file: base64 of its text, which must be UTF-8, read as lines.
// Internal to the minisign library.

#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"

namespace qorva::minisign {

inline constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
inline constexpr std::size_t kMaxLineBytes = 8192;

// Base64 (the decoder's message on failure), then UTF-8 (the "could not be decoded" message
// naming `base64_text` unchanged).
Result<std::string> decode_carrier(std::string_view base64_text);

// Splits at line feeds. A carriage return is dropped only right before a line feed. In lines 2
// to 4, the ones that are read, any other carriage return, any control character but tab, and a
// length over kMaxLineBytes fail with kInvalidEncoding; the untrusted comment (line 1) and lines
// after the fourth are not looked at. A final line feed does not start another line. The views point into
// `text`.
Result<std::vector<std::string_view>> split_lines(std::string_view text);

}  // namespace qorva::minisign
