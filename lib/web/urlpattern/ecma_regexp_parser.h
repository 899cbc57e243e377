#pragma once
// Internal to the ECMAScript-to-PCRE2 translation: the recursive-descent parser shared by
// ecma_regexp.cpp (disjunctions, groups, quantifiers) and ecma_regexp_class.cpp (character
// classes, escapes, properties). Not thread-shared: one parser per translation.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"

namespace qorva::web::urlpattern::ecma {

// A set of single code points as PCRE2 text: `simple` is the body of a PCRE2 class (a union of
// characters, ranges and \p{..} items) and `atoms` are further PCRE2 expressions that each match
// exactly one code point. The set is the union of both.
struct CharSet {
  std::string simple;
  std::vector<std::string> atoms;

  void add(const CharSet& other);
  // One PCRE2 expression matching one code point of the set (or of its complement).
  std::string atom() const;
  std::string complement_atom() const;
};

// PCRE2 text for a single literal code point, safe inside and outside classes.
std::string literal(char32_t c);

// A quantified group whose optional iterations may not match the empty string is wrapped in
// a capturing group that starts with this comment and is followed by `empty_check_callout`;
// the callout rejects an iteration whose group is empty.
inline constexpr std::string_view empty_check_marker = "(?#E)";
inline constexpr std::string_view empty_check_callout = "(?C1)";

class Parser {
 public:
  explicit Parser(std::u32string_view source) : s_(source) {}

  Result<void> disjunction(std::string& out);
  bool at_end() const { return pos_ >= s_.size(); }

 private:
  struct Flags {
    bool multiline = false;
    bool dot_all = false;
  };

  char32_t peek(std::size_t ahead = 0) const { return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : 0; }
  bool has(std::size_t ahead) const { return pos_ + ahead < s_.size(); }
  bool eat(char32_t c) {
    if (!has(0) || s_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  Result<void> alternative(std::string& out);
  Result<void> term(std::string& out);
  Result<void> group(std::string& out);
  // Appends a quantifier if one follows; `min` is its lower bound (nullopt: none follows).
  Result<std::optional<std::uint64_t>> quantifier(std::string& out);
  Result<void> atom_escape(std::string& out);
  Result<std::string> group_name();
  // Counts one level of nesting; fails past the limit PCRE2 also applies to parentheses.
  Result<void> enter();

  // ecma_regexp_class.cpp
  Result<CharSet> character_class();
  Result<CharSet> class_contents();
  Result<CharSet> class_operand(std::optional<char32_t>& single);
  Result<char32_t> class_set_character();
  Result<std::optional<CharSet>> class_escape(char32_t letter);  // \d \D \s \S \w \W \p \P
  Result<CharSet> property(bool negated);
  Result<char32_t> character_escape(bool in_class);
  Result<std::uint32_t> hex_digits(std::size_t min, std::size_t max, bool braced);

  std::u32string_view s_;
  std::size_t pos_ = 0;
  Flags flags_;
  std::size_t depth_ = 0;  // nesting of groups, lookarounds and classes, bounded (recursion)
};

Result<void> syntax_error(std::string_view what);
Result<void> unsupported(std::string_view what);

}  // namespace qorva::web::urlpattern::ecma
