/*
 * Turns a pattern string into an ordered list of Parts. The input is tokenized first, then a
 * one-shot parser walks the tokens with a single forward index and hands each group it recognizes
 * to add_part. Literal text collects in pending_fixed_value_ and becomes one FixedText part when
 * something other than plain text follows, so neighbouring literals are encoded together and stay
 * ahead of the group. Fixed text, prefixes and suffixes go through the encoding callback, and the
 * first failure ends the parse.
 */
#include "lib/web/urlpattern/pattern_parser.h"

#include <optional>

#include "lib/web/urlpattern/code_points.h"
#include "lib/web/urlpattern/regexp_generation.h"
#include "lib/web/urlpattern/tokenizer.h"

namespace qorva::web::urlpattern {

// With delimiter "/" this is [^\/]+?, a shortest non-empty run within one segment. An empty
// delimiter gives [^]+?, which in ECMAScript matches any character.
std::u32string segment_wildcard_regexp(const PatternOptions& options) {
  return U"[^" + escape_regexp_string(options.delimiter) + U"]+?";
}

namespace {

class PatternParser {
 public:
  PatternParser(std::vector<Token> tokens, const PatternOptions& options, const EncodingCallback& encode)
      : tokens_(std::move(tokens)),
        options_(options),
        encode_(encode),
        segment_wildcard_(segment_wildcard_regexp(options)) {}

  Result<std::vector<Part>> run();

 private:
  // The returned pointer refers into tokens_, which stays unmodified after construction, so
  // callers may hold several at once. On a mismatch index_ does not move, which lets run() try
  // token types in turn.
  const Token* try_consume(TokenType type) {
    if (index_ >= tokens_.size() || tokens_[index_].type != type) return nullptr;
    return &tokens_[index_++];
  }
  const Token* try_consume_modifier() {
    if (const Token* t = try_consume(TokenType::OtherModifier)) return t;
    return try_consume(TokenType::Asterisk);
  }
  // After a name an asterisk is left for try_consume_modifier, so ":id*" is a repeated group
  // rather than a name followed by a wildcard.
  const Token* try_consume_regexp_or_wildcard(const Token* name) {
    const Token* t = try_consume(TokenType::Regexp);
    if (name == nullptr && t == nullptr) t = try_consume(TokenType::Asterisk);
    return t;
  }
  Result<void> consume_required(TokenType type) {
    if (try_consume(type) == nullptr) return fail("invalid pattern: unexpected token");
    return {};
  }
  std::u32string consume_text() {
    std::u32string result;
    for (;;) {
      const Token* t = try_consume(TokenType::Char);
      if (t == nullptr) t = try_consume(TokenType::EscapedChar);
      if (t == nullptr) break;
      result += t->value;
    }
    return result;
  }
  Result<std::u32string> encode(const std::u32string& text) {
    auto encoded = encode_(to_utf8(text));
    if (!encoded) return std::unexpected(encoded.error());
    return to_code_points(*encoded);
  }
  Result<void> flush_pending_fixed_value();
  Result<void> add_part(const std::u32string& prefix, const Token* name, const Token* regexp_or_wildcard,
                        const std::u32string& suffix, const Token* modifier);

  std::vector<Token> tokens_;
  // Both references must outlive the parser; parse_pattern_string uses it only as a temporary
  // within one expression.
  const PatternOptions& options_;
  const EncodingCallback& encode_;
  std::u32string segment_wildcard_;
  std::vector<Part> parts_;
  std::u32string pending_fixed_value_;
  std::size_t index_ = 0;
  std::size_t next_numeric_name_ = 0;
};

Result<void> PatternParser::flush_pending_fixed_value() {
  if (pending_fixed_value_.empty()) return {};
  auto encoded = encode(pending_fixed_value_);
  if (!encoded) return std::unexpected(encoded.error());
  pending_fixed_value_.clear();
  parts_.push_back(Part{PartType::FixedText, std::move(*encoded), PartModifier::None, {}, {}, {}});
  return {};
}

Result<void> PatternParser::add_part(const std::u32string& prefix, const Token* name,
                                     const Token* regexp_or_wildcard, const std::u32string& suffix,
                                     const Token* modifier_token) {
  PartModifier modifier = PartModifier::None;
  if (modifier_token != nullptr) {
    const char32_t m = modifier_token->value.empty() ? 0 : modifier_token->value[0];
    modifier = m == U'?'   ? PartModifier::Optional
               : m == U'*' ? PartModifier::ZeroOrMore
                           : PartModifier::OneOrMore;
  }
  // "{b}" without a modifier is plain text, so "a{b}c" ends up as the single fixed text "abc". The
  // suffix can be ignored because consume_text already put all the text into the prefix when no
  // name or regexp stopped it.
  if (name == nullptr && regexp_or_wildcard == nullptr && modifier == PartModifier::None) {
    pending_fixed_value_ += prefix;
    return {};
  }
  if (auto r = flush_pending_fixed_value(); !r) return r;
  if (name == nullptr && regexp_or_wildcard == nullptr) {
    if (prefix.empty()) return {};
    auto encoded = encode(prefix);
    if (!encoded) return std::unexpected(encoded.error());
    parts_.push_back(Part{PartType::FixedText, std::move(*encoded), modifier, {}, {}, {}});
    return {};
  }
  std::u32string regexp_value;
  if (regexp_or_wildcard == nullptr)
    regexp_value = segment_wildcard_;
  else if (regexp_or_wildcard->type == TokenType::Asterisk)
    regexp_value = full_wildcard_regexp;
  else
    regexp_value = regexp_or_wildcard->value;

  PartType type = PartType::Regexp;
  // Regexps written out by hand are recognized too: "(.*)" becomes a FullWildcard just like "*".
  // The value is cleared because regexp generation rebuilds it from the type and options.
  if (regexp_value == segment_wildcard_) {
    type = PartType::SegmentWildcard;
    regexp_value.clear();
  } else if (regexp_value == full_wildcard_regexp) {
    type = PartType::FullWildcard;
    regexp_value.clear();
  }
  std::u32string part_name;
  if (name != nullptr) {
    part_name = name->value;
  } else {
    for (char c : std::to_string(next_numeric_name_++)) part_name.push_back(static_cast<char32_t>(c));
  }
  for (const Part& p : parts_) {
    if (!p.name.empty() && p.name == part_name) return fail("invalid pattern: duplicate group name");
  }
  auto encoded_prefix = encode(prefix);
  if (!encoded_prefix) return std::unexpected(encoded_prefix.error());
  auto encoded_suffix = encode(suffix);
  if (!encoded_suffix) return std::unexpected(encoded_suffix.error());
  parts_.push_back(Part{type, std::move(regexp_value), modifier, std::move(part_name),
                        std::move(*encoded_prefix), std::move(*encoded_suffix)});
  return {};
}

Result<std::vector<Part>> PatternParser::run() {
  while (index_ < tokens_.size()) {
    // A plain character just before a name, regexp or wildcard may be its prefix, so it is taken
    // first and judged once the next token is known.
    const Token* char_token = try_consume(TokenType::Char);
    const Token* name_token = try_consume(TokenType::Name);
    const Token* regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
    if (name_token != nullptr || regexp_or_wildcard != nullptr) {
      std::u32string prefix;
      if (char_token != nullptr) prefix = char_token->value;
      // Only the configured prefix is absorbed: in a pathname "/:id" gives the group prefix "/",
      // while in "a:id" the "a" goes to the pending text and is flushed ahead of the group.
      if (!prefix.empty() && prefix != options_.prefix) {
        pending_fixed_value_ += prefix;
        prefix.clear();
      }
      if (auto r = flush_pending_fixed_value(); !r) return std::unexpected(r.error());
      const Token* modifier = try_consume_modifier();
      if (auto r = add_part(prefix, name_token, regexp_or_wildcard, U"", modifier); !r) {
        return std::unexpected(r.error());
      }
      continue;
    }
    const Token* fixed = char_token;
    // An escaped character is tried only here, so "\/:id" keeps its slash as fixed text and the
    // group has no prefix.
    if (fixed == nullptr) fixed = try_consume(TokenType::EscapedChar);
    if (fixed != nullptr) {
      pending_fixed_value_ += fixed->value;
      continue;
    }
    if (try_consume(TokenType::Open) != nullptr) {
      std::u32string prefix = consume_text();
      const Token* name = try_consume(TokenType::Name);
      const Token* regexp = try_consume_regexp_or_wildcard(name);
      std::u32string suffix = consume_text();
      if (auto r = consume_required(TokenType::Close); !r) return std::unexpected(r.error());
      const Token* modifier = try_consume_modifier();
      if (auto r = add_part(prefix, name, regexp, suffix, modifier); !r) return std::unexpected(r.error());
      continue;
    }
    // Only End is acceptable now; a stray modifier as in "a+" fails. Trailing text is flushed
    // nowhere else, so the token list has to finish with End.
    if (auto r = flush_pending_fixed_value(); !r) return std::unexpected(r.error());
    if (auto r = consume_required(TokenType::End); !r) return std::unexpected(r.error());
  }
  return std::move(parts_);
}

}  // namespace

Result<std::vector<Part>> parse_pattern_string(std::u32string_view input, const PatternOptions& options,
                                               const EncodingCallback& encode) {
  auto tokens = tokenize(input, TokenizePolicy::Strict);
  if (!tokens) return std::unexpected(tokens.error());
  return PatternParser(std::move(*tokens), options, encode).run();
}

}  // namespace qorva::web::urlpattern
