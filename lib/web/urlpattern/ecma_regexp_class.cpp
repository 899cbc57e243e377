// Character classes ('v' mode set notation), class escapes, properties and character escapes
// of the ECMAScript-to-PCRE2 translation; see ecma_regexp.cpp for the overall mapping.

#include <algorithm>
#include <array>
#include <utility>

#include "lib/web/urlpattern/code_points.h"
#include "lib/web/urlpattern/ecma_regexp_parser.h"

namespace qorva::web::urlpattern::ecma {
namespace {

// Set bodies are written without their brackets, so a positive escape can be joined with other
// members inside one [...], while the negated escapes wrap the same text in [^...].
constexpr std::string_view digit_set = "0-9";
constexpr std::string_view word_set = "A-Za-z0-9_";
// ECMAScript WhiteSpace and LineTerminator.
constexpr std::string_view space_set =
    R"(\x{9}-\x{D}\x{20}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}\x{FEFF})";

bool in(std::u32string_view set, char32_t c) { return c != 0 && set.find(c) != std::u32string_view::npos; }

constexpr std::u32string_view syntax_characters = U"^$\\.*+?()[]{}|";
constexpr std::u32string_view class_set_syntax_characters = U"()[]{}/-\\|";
// These characters stand for themselves when single inside a class, but two in a row are an error:
// [a!] parses and [a!!] does not.
constexpr std::u32string_view class_set_reserved_double = U"&!#$%*+,.:;<=>?@^`~";
constexpr std::u32string_view class_set_reserved_punctuators = U"&-!#%,:;<=>@`~";

// The body is text that goes between brackets, such as 0-9 or \p{Lu}, so several bodies can be
// concatenated into one class.
CharSet simple(std::string_view body) { return CharSet{std::string(body), {}}; }
// The atom is a complete pattern matching exactly one code point. It must hold together as one
// unit, because atom() may return it bare and term() puts a quantifier directly after it.
CharSet complex(std::string atom) { return CharSet{{}, {std::move(atom)}}; }

// General_Category values, long name to short name (LC is PCRE2's L&).
constexpr std::array<std::pair<std::string_view, std::string_view>, 38> general_categories{{
    {"Letter", "L"},
    {"Cased_Letter", "L&"},
    {"Uppercase_Letter", "Lu"},
    {"Lowercase_Letter", "Ll"},
    {"Titlecase_Letter", "Lt"},
    {"Modifier_Letter", "Lm"},
    {"Other_Letter", "Lo"},
    {"Mark", "M"},
    {"Combining_Mark", "M"},
    {"Nonspacing_Mark", "Mn"},
    {"Spacing_Mark", "Mc"},
    {"Enclosing_Mark", "Me"},
    {"Number", "N"},
    {"Decimal_Number", "Nd"},
    {"digit", "Nd"},
    {"Letter_Number", "Nl"},
    {"Other_Number", "No"},
    {"Punctuation", "P"},
    {"punct", "P"},
    {"Connector_Punctuation", "Pc"},
    {"Dash_Punctuation", "Pd"},
    {"Open_Punctuation", "Ps"},
    {"Close_Punctuation", "Pe"},
    {"Initial_Punctuation", "Pi"},
    {"Final_Punctuation", "Pf"},
    {"Other_Punctuation", "Po"},
    {"Symbol", "S"},
    {"Math_Symbol", "Sm"},
    {"Currency_Symbol", "Sc"},
    {"Modifier_Symbol", "Sk"},
    {"Other_Symbol", "So"},
    {"Separator", "Z"},
    {"Space_Separator", "Zs"},
    {"Line_Separator", "Zl"},
    {"Paragraph_Separator", "Zp"},
    {"Other", "C"},
    {"Control", "Cc"},
    {"Unassigned", "Cn"},
}};
constexpr std::array<std::string_view, 33> short_categories{
    "L",  "LC", "Lu", "Ll", "Lt", "Lm", "Lo", "M",  "Mn", "Mc", "Me", "N", "Nd", "Nl", "No", "P", "Pc",
    "Pd", "Ps", "Pe", "Pi", "Pf", "Po", "S",  "Sm", "Sc", "Sk", "So", "Z", "Zs", "Zl", "Zp", "C"};

// Returns PCRE2's spelling of a category, or nullopt for an unknown name. property() relies on
// nullopt to go on and try a lone name as a binary property, and turns it into a syntax error
// after gc=.
std::optional<std::string> general_category(std::string_view value) {
  for (auto [name, abbreviation] : general_categories) {
    if (value == name) return std::string(abbreviation);
  }
  if (std::ranges::find(short_categories, value) != short_categories.end())
    return std::string(value == "LC" ? "L&" : value);
  for (std::string_view other : {"Cc", "Cf", "Cs", "Co", "Cn"}) {
    if (value == other) return std::string(value);
  }
  if (value == "Format") return "Cf";
  if (value == "Surrogate") return "Cs";
  if (value == "Private_Use") return "Co";
  return std::nullopt;
}

}  // namespace

void CharSet::add(const CharSet& other) {
  simple += other.simple;
  atoms.insert(atoms.end(), other.atoms.begin(), other.atoms.end());
}

// Brackets hold the simple members and alternation adds the rest. For [\d\W], simple is 0-9 and
// the one atom is [^A-Za-z0-9_], giving (?:[0-9]|[^A-Za-z0-9_]). An empty set becomes (?!), which
// cannot match.
std::string CharSet::atom() const {
  if (atoms.empty()) return simple.empty() ? "(?!)" : "[" + simple + "]";
  if (simple.empty() && atoms.size() == 1) return atoms.front();
  std::string out = "(?:";
  if (!simple.empty()) out += "[" + simple + "]|";
  for (std::size_t i = 0; i < atoms.size(); ++i) out += (i ? "|" : "") + atoms[i];
  return out + ")";
}

// With atoms present the set cannot be negated by [^...], so a lookahead rejects its members and
// (?s:.) then consumes the code point. The s modifier is needed for newlines to belong to the
// complement.
std::string CharSet::complement_atom() const {
  if (atoms.empty()) return simple.empty() ? "(?s:.)" : "[^" + simple + "]";
  return "(?:(?!" + atom() + ")(?s:.))";
}

// Reads up to max digits and fails below min, leaving any further digit for the caller.
Result<std::uint32_t> Parser::hex_digits(std::size_t min, std::size_t max, bool braced) {
  std::uint32_t v = 0;
  std::size_t n = 0;
  while (n < max && has(0) && is_ascii_hex_digit(peek())) {
    const char32_t c = peek();
    // Setting bit 0x20 folds upper case to lower case: F (0x46) becomes f (0x66), and 0x66 - 0x61
    // + 10 is 15.
    const std::uint32_t d = c <= U'9' ? c - U'0' : (c | 0x20) - U'a' + 10;
    v = v * 16 + d;
    // Checking after each digit also keeps v * 16 from overflowing 32 bits in a long braced
    // escape. Unbraced callers read four digits at most.
    if (braced && v > 0x10FFFF) return std::unexpected(syntax_error("code point out of range").error());
    ++pos_;
    ++n;
  }
  if (n < min) return std::unexpected(syntax_error("invalid escape").error());
  return v;
}

// Expects pos_ on the character after the backslash, with the caller having checked that there is
// one. Returns the code point itself; literal() later spells it for PCRE2.
Result<char32_t> Parser::character_escape(bool in_class) {
  const char32_t c = peek();
  ++pos_;
  switch (c) {
    case U'f': return U'\f';
    case U'n': return U'\n';
    case U'r': return U'\r';
    case U't': return U'\t';
    case U'v': return U'\v';
    case U'c': {
      const char32_t l = peek();
      if (!has(0) || !((l >= U'a' && l <= U'z') || (l >= U'A' && l <= U'Z'))) {
        return std::unexpected(syntax_error("invalid control escape").error());
      }
      ++pos_;
      // The remainder gives the control code for either case: J is 74 and j is 106, and both leave
      // 10, the line feed.
      return static_cast<char32_t>(l % 32);
    }
    case U'0':
      // A digit after \0 would look like an octal escape, so \01 is rejected instead of being read
      // as NUL followed by 1.
      if (is_ascii_digit(peek()) && has(0))
        return std::unexpected(syntax_error("invalid decimal escape").error());
      return U'\0';
    case U'x': {
      auto v = hex_digits(2, 2, false);
      if (!v) return std::unexpected(v.error());
      return static_cast<char32_t>(*v);
    }
    case U'u': {
      std::uint32_t v = 0;
      if (eat(U'{')) {
        auto r = hex_digits(1, 64, true);
        if (!r || !eat(U'}')) return std::unexpected(syntax_error("invalid unicode escape").error());
        v = *r;
      } else {
        auto r = hex_digits(4, 4, false);
        if (!r) return std::unexpected(r.error());
        v = *r;
        // A surrogate pair written as two escapes is one code point.
        if (v >= 0xD800 && v <= 0xDBFF && peek() == U'\\' && peek(1) == U'u') {
          const std::size_t saved = pos_;
          pos_ += 2;
          auto trail = hex_digits(4, 4, false);
          if (trail && *trail >= 0xDC00 && *trail <= 0xDFFF) {
            v = 0x10000 + ((v - 0xD800) << 10) + (*trail - 0xDC00);
          } else {
            pos_ = saved;
          }
        }
      }
      // Also catches a lead whose trail did not fit, and surrogates written in braces, which are
      // not paired up.
      if (v >= 0xD800 && v <= 0xDFFF) return std::unexpected(unsupported("lone surrogate").error());
      return static_cast<char32_t>(v);
    }
    default: break;
  }
  if (in(syntax_characters, c) || c == U'/') return c;
  if (in_class && in(class_set_reserved_punctuators, c)) return c;
  // Only a class gives \b this meaning; outside one, term() has already taken it as a word
  // boundary.
  if (in_class && c == U'b') return U'\b';
  return std::unexpected(syntax_error("invalid escape").error());
}

// Starts on the p or P and consumes through the closing brace. Apart from negated ASCII, the
// result is a simple member, since PCRE2 accepts \p and \P inside brackets.
Result<CharSet> Parser::property(bool negated) {
  ++pos_;  // 'p' or 'P'
  if (!eat(U'{')) return std::unexpected(syntax_error("invalid property name").error());
  std::string name, value;
  bool has_value = false;
  while (has(0) && peek() != U'}') {
    const char32_t c = peek();
    if (c == U'=' && !has_value) {
      // Only ASCII letters, digits and underscores get through, so a name cannot close the brace
      // or add pattern syntax to the output.
      has_value = true;
    } else if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || is_ascii_digit(c) || c == U'_') {
      (has_value ? value : name) += static_cast<char>(c);
    } else {
      return std::unexpected(syntax_error("invalid property name").error());
    }
    ++pos_;
  }
  if (!eat(U'}') || name.empty() || (has_value && value.empty())) {
    return std::unexpected(syntax_error("invalid property name").error());
  }
  std::string item;
  if (has_value) {
    if (name == "General_Category" || name == "gc") {
      auto gc = general_category(value);
      if (!gc) return std::unexpected(syntax_error("invalid property name").error());
      item = *gc;
    } else if (name == "Script" || name == "sc") {
      item = "sc:" + value;
    } else if (name == "Script_Extensions" || name == "scx") {
      item = "scx:" + value;
    } else {
      return std::unexpected(syntax_error("invalid property name").error());
    }
  } else if (auto gc = general_category(name)) {
    item = *gc;
  } else if (name == "ASCII") {
    return negated ? complex("[^\\x{0}-\\x{7F}]") : simple("\\x{0}-\\x{7F}");
  } else if (name == "Assigned") {
    item = "Cn";
    // Assigned is the opposite of Cn, so the sign flips: \p{Assigned} becomes \P{Cn} and
    // \P{Assigned} becomes \p{Cn}.
    negated = !negated;
  } else {
    item = name;  // a binary property such as Alphabetic or White_Space
  }
  return simple(std::string(negated ? "\\P{" : "\\p{") + item + "}");
}

// Expects pos_ on the letter. An empty optional means the letter is no class escape and nothing
// was consumed, so the caller can try other escapes from the same position.
Result<std::optional<CharSet>> Parser::class_escape(char32_t letter) {
  switch (letter) {
    case U'd': ++pos_; return simple(digit_set);
    case U'D': ++pos_; return complex("[^" + std::string(digit_set) + "]");
    case U'w': ++pos_; return simple(word_set);
    case U'W': ++pos_; return complex("[^" + std::string(word_set) + "]");
    case U's': ++pos_; return simple(space_set);
    case U'S': ++pos_; return complex("[^" + std::string(space_set) + "]");
    case U'p':
    case U'P': {
      auto set = property(letter == U'P');
      if (!set) return std::unexpected(set.error());
      return std::optional<CharSet>(std::move(*set));
    }
    default: return std::optional<CharSet>();
  }
}

// Called after the opening bracket is consumed. Nested classes count towards the same depth limit
// as groups. A class without ^ is returned in parts, so [a[bc]] merges into the single class
// [abc].
Result<CharSet> Parser::character_class() {
  if (auto r = enter(); !r) return std::unexpected(r.error());
  const bool negated = eat(U'^');
  auto contents = class_contents();
  if (!contents) return contents;
  if (!eat(U']')) return std::unexpected(syntax_error("unterminated character class").error());
  --depth_;
  if (!negated) return contents;
  return complex(contents->complement_atom());
}

Result<char32_t> Parser::class_set_character() {
  const char32_t c = peek();
  if (!has(0)) return std::unexpected(syntax_error("unterminated character class").error());
  if (c == U'\\') {
    ++pos_;
    if (!has(0)) return std::unexpected(syntax_error("\\ at end of pattern").error());
    return character_escape(true);
  }
  if (in(class_set_syntax_characters, c))
    return std::unexpected(syntax_error("invalid set operation").error());
  // Only a doubled character is refused here, and this is also what stops a stray && from being
  // read as two members.
  if (in(class_set_reserved_double, c) && peek(1) == c) {
    return std::unexpected(syntax_error("invalid set operation").error());
  }
  ++pos_;
  return c;
}

// One ClassSetOperand; `single` is set when it is a lone character (a range may follow).
Result<CharSet> Parser::class_operand(std::optional<char32_t>& single) {
  // Clears the value left by the previous operand; otherwise a class escape followed by a hyphen
  // could be taken as the start of a range.
  single.reset();
  if (eat(U'[')) return character_class();
  if (peek() == U'\\') {
    const char32_t letter = peek(1);
    if (letter == U'q') return std::unexpected(unsupported("\\q{...} string literals").error());
    if (has(1)) {
      ++pos_;
      auto set = class_escape(letter);
      if (!set) return std::unexpected(set.error());
      if (*set) return std::move(**set);
      // Steps back onto the backslash, because class_set_character() expects to consume it itself.
      --pos_;
    }
  }
  auto c = class_set_character();
  if (!c) return std::unexpected(c.error());
  single = *c;
  return simple(literal(*c));
}

// Stops at the closing bracket without consuming it, which character_class() does. The operator
// after the first operand decides the form: a set operation with one repeated operator, or a union
// of members and ranges.
Result<CharSet> Parser::class_contents() {
  if (peek() == U']') return CharSet{};
  std::optional<char32_t> single;
  auto first = class_operand(single);
  if (!first) return first;
  const bool intersection = peek() == U'&' && peek(1) == U'&';
  const bool subtraction = peek() == U'-' && peek(1) == U'-';
  if (intersection || subtraction) {
    // A&&B&&C or A--B--C: every operand tests the one code point that A consumes.
    std::string tests;
    const char32_t op = peek();
    while (peek() == op && peek(1) == op) {
      pos_ += 2;
      if (op == U'&' && peek() == U'&') return std::unexpected(syntax_error("invalid set operation").error());
      auto operand = class_operand(single);
      if (!operand) return operand;
      // The lookaheads come before the first operand because they must see the code point before
      // it is consumed. [\w--\d] becomes (?:(?![0-9])[A-Za-z0-9_]).
      tests += (intersection ? "(?=" : "(?!") + operand->atom() + ")";
    }
    // Anything but the closing bracket here means mixed operators, as in [\w&&\d--5], or an
    // operand that is not a single one, such as a bare range.
    if (peek() != U']') return std::unexpected(syntax_error("invalid set operation").error());
    return complex("(?:" + tests + first->atom() + ")");
  }
  CharSet set;
  CharSet operand = std::move(*first);
  for (;;) {
    // Only a lone character can start a range. A double hyphen is left alone, so the check below
    // reports it as a set operation inside a union.
    if (single && peek() == U'-' && peek(1) != U'-') {
      ++pos_;
      const char32_t low = *single;
      std::optional<char32_t> high;
      auto end = class_operand(high);
      if (!end) return end;
      // high stays empty when the end is a class or class escape, as in [a-\d].
      if (!high) return std::unexpected(syntax_error("invalid character class range").error());
      if (*high < low) return std::unexpected(syntax_error("range out of order in character class").error());
      operand = simple(literal(low) + "-" + literal(*high));
    }
    set.add(operand);
    // End of input also leaves the loop; character_class() then reports the missing bracket.
    if (peek() == U']' || !has(0)) break;
    if ((peek() == U'&' && peek(1) == U'&') || (peek() == U'-' && peek(1) == U'-')) {
      return std::unexpected(syntax_error("invalid set operation in union").error());
    }
    auto next = class_operand(single);
    if (!next) return next;
    operand = std::move(*next);
  }
  return set;
}

}  // namespace qorva::web::urlpattern::ecma
