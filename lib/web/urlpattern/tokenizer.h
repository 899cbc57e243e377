#pragma once
// The pattern tokenizer: splits a pattern string into groups, names, regexp groups, modifiers
// and characters. Positions are code-point indexes into the input.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"

namespace qorva::web::urlpattern {

enum class TokenType {
  Open,
  Close,
  Regexp,
  Name,
  Char,
  EscapedChar,
  OtherModifier,
  Asterisk,
  End,
  InvalidChar
};

// Strict fails on a malformed name or regexp group; lenient turns it into an InvalidChar token
// (the constructor-string parser wants to keep going).
enum class TokenizePolicy { Strict, Lenient };

struct Token {
  TokenType type = TokenType::InvalidChar;
  std::size_t index = 0;  // code-point position in the input
  std::u32string value;
};

Result<std::vector<Token>> tokenize(std::u32string_view input, TokenizePolicy policy);

}  // namespace qorva::web::urlpattern
