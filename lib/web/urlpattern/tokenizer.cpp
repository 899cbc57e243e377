/*
 * Cuts a pattern string into tokens in one left-to-right pass. run() reads the character at
 * index_, the start of the pending token, and hands ':' and '(' to name() and regexp(), which scan
 * ahead with next_. Tokens are appended through add(), which also moves index_ to the token's end
 * and so keeps the loop advancing. Malformed input goes through error(), where the policy decides
 * between failing and an InvalidChar token.
 */
#include "lib/web/urlpattern/tokenizer.h"

#include "lib/web/urlpattern/code_points.h"

namespace qorva::web::urlpattern {
namespace {

class Tokenizer {
 public:
  Tokenizer(std::u32string_view input, TokenizePolicy policy) : input_(input), policy_(policy) {}

  Result<std::vector<Token>> run();

 private:
  // Reads the code point at `next_` and advances past it.
  char32_t get_next() { return input_[next_++]; }
  char32_t seek_and_get(std::size_t at) {
    next_ = at;
    return get_next();
  }
  // The token records index_ as its position even when its value starts later, as with a name
  // after ':'. index_ must therefore move after the push; next_ can stay, because run() seeks
  // again.
  void add(TokenType type, std::size_t next_position, std::size_t value_position, std::size_t value_length) {
    tokens_.push_back(Token{type, index_, std::u32string(input_.substr(value_position, value_length))});
    index_ = next_position;
  }
  void add_default_length(TokenType type, std::size_t next_position, std::size_t value_position) {
    add(type, next_position, value_position, next_position - value_position);
  }
  void add_default(TokenType type) { add_default_length(type, next_, index_); }
  Result<void> error(std::size_t next_position, std::size_t value_position) {
    if (policy_ == TokenizePolicy::Strict) return fail("invalid pattern: malformed name or regexp group");
    // Scanning resumes at next_position, so in lenient mode a bad '(' costs one character and the
    // text behind it is tokenized afresh.
    add_default_length(TokenType::InvalidChar, next_position, value_position);
    return {};
  }
  Result<void> name();
  Result<void> regexp();

  std::u32string_view input_;
  TokenizePolicy policy_;
  std::vector<Token> tokens_;
  std::size_t index_ = 0;
  std::size_t next_ = 0;
};

Result<void> Tokenizer::name() {
  std::size_t position = next_;
  const std::size_t start = position;
  while (position < input_.size()) {
    const char32_t c = seek_and_get(position);
    if (!is_valid_name_code_point(c, position == start)) break;
    position = next_;
  }
  // For ":id/" start is 1 and position stops at 3, giving "id"; a colon with no valid character
  // behind it leaves position at start.
  if (position <= start) return error(start, index_);
  add_default_length(TokenType::Name, position, start);
  return {};
}

Result<void> Tokenizer::regexp() {
  std::size_t depth = 1;
  std::size_t position = next_;
  const std::size_t start = position;
  while (position < input_.size()) {
    const char32_t c = seek_and_get(position);
    if (c > 0x7F) return error(start, index_);
    if (position == start && c == U'?') return error(start, index_);
    // An escaped pair is consumed whole, so "\)" does not change the depth.
    if (c == U'\\') {
      if (position == input_.size() - 1) return error(start, index_);
      if (get_next() > 0x7F) return error(start, index_);
      position = next_;
      continue;
    }
    if (c == U')') {
      if (--depth == 0) {
        position = next_;
        break;
      }
    } else if (c == U'(') {
      ++depth;
      if (position == input_.size() - 1) return error(start, index_);
      const std::size_t temporary = next_;
      // Only non-capturing or named groups may nest: the group numbers belong to the parts.
      if (get_next() != U'?') return error(start, index_);
      // Undo the lookahead so that the loop reads the '?' itself.
      next_ = temporary;
    }
    position = next_;
  }
  if (depth != 0) return error(start, index_);
  // position is one past the closing parenthesis: "(a(?:b))" gives 8 - 1 - 1 = 6 characters,
  // "a(?:b)", while "()" gives 0.
  const std::size_t length = position - start - 1;
  if (length == 0) return error(start, index_);
  add(TokenType::Regexp, position, start, length);
  return {};
}

Result<std::vector<Token>> Tokenizer::run() {
  while (index_ < input_.size()) {
    const char32_t c = seek_and_get(index_);
    Result<void> step;
    switch (c) {
      case U'*': add_default(TokenType::Asterisk); break;
      case U'+':
      case U'?': add_default(TokenType::OtherModifier); break;
      case U'\\':
        if (index_ == input_.size() - 1) {
          step = error(next_, index_);
        } else {
          const std::size_t escaped = next_;
          get_next();
          add_default_length(TokenType::EscapedChar, next_, escaped);
        }
        break;
      case U'{': add_default(TokenType::Open); break;
      case U'}': add_default(TokenType::Close); break;
      case U':': step = name(); break;
      case U'(': step = regexp(); break;
      default: add_default(TokenType::Char); break;
    }
    if (!step) return std::unexpected(step.error());
  }
  add_default_length(TokenType::End, index_, index_);
  // tokens_ is a member, so without the move it would be copied; the tokenizer is good for one
  // run.
  return std::move(tokens_);
}

}  // namespace

Result<std::vector<Token>> tokenize(std::u32string_view input, TokenizePolicy policy) {
  return Tokenizer(input, policy).run();
}

}  // namespace qorva::web::urlpattern
