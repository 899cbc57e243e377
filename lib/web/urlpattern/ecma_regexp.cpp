// ECMAScript ('v' flag) regular expressions on PCRE2.
//
// Every component regexp is parsed here as ECMAScript syntax and written out again as PCRE2
// syntax; nothing the user wrote reaches PCRE2 unparsed. pcre2_compile then runs with
// PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_UNSET_BACKREF | PCRE2_NEVER_BACKSLASH_C |
// PCRE2_MATCH_INVALID_UTF (plus PCRE2_CASELESS for ignoreCase), JIT-compiled where available.
// Where the two engines differ, and what is done about it:
//
// - Syntax PCRE2 has and ECMAScript rejects ((?R), (?>..), (?|..), (?#..), \Q..\E, \A \z \G \K
//   \h \H \R \X \N, possessive a++, lone { } ]): the parser rejects it, as ECMAScript would, so
//   such a pattern is invalid instead of silently meaning something else. [[:alpha:]] is a
//   nested class of ':', 'a', 'l', 'p', 'h' in 'v' mode, and is translated as such, not as POSIX.
// - \d \w \s and \b: ECMAScript means ASCII digits, ASCII word characters and its own white-space
//   list; under UCP PCRE2 means Unicode classes. They are written out as explicit sets
//   ([0-9], [A-Za-z0-9_], the ECMAScript white space and line terminators), and \b \B become
//   lookarounds over [A-Za-z0-9_].
// - '.': ECMAScript excludes \n \r U+2028 U+2029 (unless 's'); it becomes a class excluding them.
// - ^ and $: without 'm' they are written \A and \z (PCRE2's $ also matches before a final
//   newline); with the 'm' modifier they become lookarounds over the four line terminators.
// - \uXXXX, surrogate pairs \uD83D\uDE00, \u{...}, \xHH, \cX, \0 and the control escapes become
//   \x{...}. A lone surrogate cannot exist in a UTF-8 subject: unsupported.
// - Backreferences: ECMAScript matches the empty string for a group that has not matched;
//   PCRE2_MATCH_UNSET_BACKREF gives the same. \N is written \g{N}, \k<name> stays.
// - Named groups (?<name>..) are kept; PCRE2 10.42 allows only ASCII names (others unsupported).
// - Modifiers (?ims-ims:..): 'i' is passed to PCRE2; 'm' and 's' are applied while translating.
// - Class set syntax of 'v' ([[a-z]--[aeiou]], [\d&&[0-4]], nested classes, [^], []): PCRE2 10.42
//   has no set operations, so a class is built from lookarounds that each test the same single
//   code point: A&&B is (?:(?=B)A), A--B is (?:(?!B)A), a complement is (?:(?!A)(?s:.)), [] is
//   (?!). \q{...} string literals are unsupported, as are properties of strings.
// - \p{..}: General_Category values (long or short), Script=/sc= and Script_Extensions=/scx= and
//   binary properties are mapped to PCRE2's spelling; PCRE2 rejects what its tables lack.
// - Lookbehind: ECMAScript allows any lookbehind; PCRE2 10.42 only bounded-length ones
//   (per alternative). Others fail to compile: unsupported.
// - Empty iterations: ECMAScript rejects an iteration of a quantified atom beyond its minimum
//   that matches the empty string, so "(.*)?" at the end of the input leaves its group undefined;
//   PCRE2 would accept the empty iteration. A group under a quantifier with minimum 0 is wrapped
//   in an extra capturing group followed by a callout that fails the iteration when that group
//   is empty (regexp.cpp installs it); backreference numbers are shifted past the extra
//   groups. Quantifiers with a minimum above 0 keep PCRE2's behaviour.
// - Left as they differ (no pattern in use depends on them): captures inside a quantified group
//   are not reset between iterations in PCRE2;
//   case folding tables (ECMAScript simple case folding versus PCRE2's caseless sets); quantifier
//   counts above 65535 are unsupported.
// - Backtracking: PCRE2 match, depth and heap limits bound every match (regexp.cpp); a match
//   that reaches a limit counts as no match instead of running away.

#include "lib/web/urlpattern/ecma_regexp.h"

#include <algorithm>
#include <cstdio>

#include "lib/web/urlpattern/code_points.h"
#include "lib/web/urlpattern/ecma_regexp_parser.h"

namespace qorva::web::urlpattern {
namespace ecma {

Result<void> syntax_error(std::string_view what) {
  return fail("invalid regular expression: " + std::string(what));
}
Result<void> unsupported(std::string_view what) {
  return fail("unsupported regular expression feature: " + std::string(what));
}

namespace {
constexpr std::string_view line_terminators = R"(\n\r\x{2028}\x{2029})";
}  // namespace

Result<void> Parser::disjunction(std::string& out) {
  if (auto r = alternative(out); !r) return r;
  while (eat(U'|')) {
    out += '|';
    if (auto r = alternative(out); !r) return r;
  }
  return {};
}

Result<void> Parser::alternative(std::string& out) {
  while (has(0) && peek() != U'|' && peek() != U')') {
    if (auto r = term(out); !r) return r;
  }
  return {};
}

Result<void> Parser::term(std::string& out) {
  const char32_t c = peek();
  // Assertions: never quantifiable with 'u' or 'v'.
  if (c == U'^') {
    ++pos_;
    out += flags_.multiline ? "(?<![" + std::string(line_terminators) + "])" : "\\A";
    return {};
  }
  if (c == U'$') {
    ++pos_;
    out += flags_.multiline ? "(?=[" + std::string(line_terminators) + "]|\\z)" : "\\z";
    return {};
  }
  if (c == U'\\' && (peek(1) == U'b' || peek(1) == U'B')) {
    const bool negated = peek(1) == U'B';
    pos_ += 2;
    const std::string w = "[A-Za-z0-9_]";
    out += negated ? "(?:(?<=" + w + ")(?=" + w + ")|(?<!" + w + ")(?!" + w + "))"
                   : "(?:(?<=" + w + ")(?!" + w + ")|(?<!" + w + ")(?=" + w + "))";
    return {};
  }
  if (c == U'(' && peek(1) == U'?' &&
      (peek(2) == U'=' || peek(2) == U'!' || (peek(2) == U'<' && (peek(3) == U'=' || peek(3) == U'!')))) {
    const bool behind = peek(2) == U'<';
    out += behind ? "(?<" : "(?";
    out += static_cast<char>(behind ? peek(3) : peek(2));
    pos_ += behind ? 4 : 3;
    if (auto r = enter(); !r) return r;
    if (auto r = disjunction(out); !r) return r;
    if (!eat(U')')) return syntax_error("unterminated group");
    out += ')';
    --depth_;
    if (has(0) && (peek() == U'*' || peek() == U'+' || peek() == U'?' || peek() == U'{')) {
      return syntax_error("nothing to repeat");
    }
    return {};
  }
  // Atoms.
  std::string atom;
  switch (c) {
    case U'.':
      ++pos_;
      atom = flags_.dot_all ? "(?s:.)" : "[^" + std::string(line_terminators) + "]";
      break;
    case U'(':
      if (auto r = group(atom); !r) return r;
      break;
    case U'[': {
      ++pos_;
      auto set = character_class();
      if (!set) return std::unexpected(set.error());
      atom = set->atom();
      break;
    }
    case U'\\':
      if (auto r = atom_escape(atom); !r) return r;
      break;
    case U'*':
    case U'+':
    case U'?':
    case U'{': return syntax_error("nothing to repeat");
    case U'}':
    case U']': return syntax_error("lone quantifier bracket");
    default:
      ++pos_;
      atom = literal(c);
      break;
  }
  std::string quantifier_text;
  auto min = quantifier(quantifier_text);
  if (!min) return std::unexpected(min.error());
  if (c == U'(' && *min && **min == 0 && quantifier_text != "{0}" && quantifier_text != "{0}?") {
    // ECMAScript rejects an iteration beyond the minimum that matches the empty string.
    out += "(?:(" + std::string(empty_check_marker) + atom + ")" + std::string(empty_check_callout) + ")";
  } else {
    out += atom;
  }
  out += quantifier_text;
  return {};
}

Result<std::string> Parser::group_name() {
  std::string name;
  bool first = true;
  while (has(0) && peek() != U'>') {
    const char32_t c = peek();
    if (c == U'\\') return std::unexpected(unsupported("escaped group name").error());
    if (!is_valid_name_code_point(c, first) || c == 0x200C || c == 0x200D) {
      return std::unexpected(syntax_error("invalid group name").error());
    }
    if (c > 0x7F || c == U'$') return std::unexpected(unsupported("group name PCRE2 cannot spell").error());
    append_utf8(name, c);
    first = false;
    ++pos_;
  }
  if (name.empty() || !eat(U'>')) return std::unexpected(syntax_error("invalid group name").error());
  return name;
}

Result<void> Parser::enter() {
  if (++depth_ > 250) return unsupported("nesting deeper than 250");
  return {};
}

Result<void> Parser::group(std::string& out) {
  ++pos_;  // '('
  if (auto r = enter(); !r) return r;
  const Flags saved = flags_;
  if (!eat(U'?')) {
    out += '(';
  } else if (eat(U':')) {
    out += "(?:";
  } else if (eat(U'<')) {
    auto name = group_name();
    if (!name) return std::unexpected(name.error());
    out += "(?<" + *name + ">";
  } else {
    // Modifiers: (?ims-ims:...), each flag at most once, something on one side at least.
    std::string add, remove;
    bool removing = false;
    while (has(0) && peek() != U':') {
      const char32_t f = peek();
      if (f == U'-' && !removing) {
        removing = true;
      } else if (f == U'i' || f == U'm' || f == U's') {
        const char fc = static_cast<char>(f);
        if (add.find(fc) != std::string::npos || remove.find(fc) != std::string::npos) {
          return syntax_error("repeated modifier");
        }
        (removing ? remove : add) += fc;
      } else {
        return syntax_error("invalid group");
      }
      ++pos_;
    }
    if (!eat(U':') || (add.empty() && remove.empty())) return syntax_error("invalid group");
    if (add.find('m') != std::string::npos) flags_.multiline = true;
    if (remove.find('m') != std::string::npos) flags_.multiline = false;
    if (add.find('s') != std::string::npos) flags_.dot_all = true;
    if (remove.find('s') != std::string::npos) flags_.dot_all = false;
    const bool add_i = add.find('i') != std::string::npos, remove_i = remove.find('i') != std::string::npos;
    out += add_i ? "(?i:" : remove_i ? "(?-i:" : "(?:";
  }
  if (auto r = disjunction(out); !r) return r;
  if (!eat(U')')) return syntax_error("unterminated group");
  out += ')';
  flags_ = saved;
  --depth_;
  return {};
}

Result<std::optional<std::uint64_t>> Parser::quantifier(std::string& out) {
  const char32_t c = peek();
  if (!has(0) || (c != U'*' && c != U'+' && c != U'?' && c != U'{')) return std::optional<std::uint64_t>();
  std::uint64_t lower = c == U'+' ? 1 : 0;
  if (c != U'{') {
    ++pos_;
    out += static_cast<char>(c);
  } else {
    ++pos_;
    auto number = [&]() -> std::optional<std::uint64_t> {
      if (!is_ascii_digit(peek()) || !has(0)) return std::nullopt;
      std::uint64_t v = 0;
      while (has(0) && is_ascii_digit(peek())) {
        v = std::min<std::uint64_t>(v * 10 + (peek() - U'0'), 1u << 30);
        ++pos_;
      }
      return v;
    };
    const auto min = number();
    if (!min) return std::unexpected(syntax_error("incomplete quantifier").error());
    std::optional<std::uint64_t> max = min;
    bool open_ended = false;
    if (eat(U',')) {
      max = number();
      open_ended = !max;
    }
    if (!eat(U'}')) return std::unexpected(syntax_error("incomplete quantifier").error());
    if (max && *max < *min)
      return std::unexpected(syntax_error("numbers out of order in quantifier").error());
    if (*min > 65535 || (max && *max > 65535)) {
      return std::unexpected(unsupported("quantifier count above 65535").error());
    }
    lower = *min;
    out += '{';
    out += std::to_string(*min);
    if (open_ended) {
      out += ',';
    } else if (*max != *min) {
      out += ',';
      out += std::to_string(*max);
    }
    out += '}';
  }
  if (eat(U'?')) out += '?';
  return std::optional<std::uint64_t>(lower);
}

Result<void> Parser::atom_escape(std::string& out) {
  ++pos_;  // '\'
  if (!has(0)) return syntax_error("\\ at end of pattern");
  const char32_t c = peek();
  auto set = class_escape(c);
  if (!set) return std::unexpected(set.error());
  if (*set) {
    out += (*set)->atom();
    return {};
  }
  if (c == U'k') {
    ++pos_;
    if (!eat(U'<')) return syntax_error("invalid named reference");
    auto name = group_name();
    if (!name) return std::unexpected(name.error());
    out += "\\k<" + *name + ">";
    return {};
  }
  if (c >= U'1' && c <= U'9') {
    std::uint64_t n = 0;
    while (has(0) && is_ascii_digit(peek())) {
      n = std::min<std::uint64_t>(n * 10 + (peek() - U'0'), 1u << 20);
      ++pos_;
    }
    // PCRE2 rejects a reference to a group that does not exist, as ECMAScript does with 'v'.
    out += "(?:\\g{" + std::to_string(n) + "})";
    return {};
  }
  auto ch = character_escape(false);
  if (!ch) return std::unexpected(ch.error());
  out += literal(*ch);
  return {};
}

std::string literal(char32_t c) {
  if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9')) {
    return std::string(1, static_cast<char>(c));
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\x{%X}", static_cast<unsigned>(c));
  return buf;
}

}  // namespace ecma

namespace {

// The empty-iteration markers are capturing groups ECMAScript does not know about, so the final
// PCRE2 group numbers are found by scanning the output: each capturing group in order, whether
// it is a marker, an unnamed or a named group. Numeric backreferences (written as \g{N} with
// ECMAScript's N) are then renumbered, and the unnamed groups listed.
void number_groups(TranslatedRegexp& out) {
  const std::string& p = out.pcre2;
  std::vector<std::uint32_t> ecma_to_pcre2{0};
  std::uint32_t pcre2_number = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '\\') {
      ++i;
    } else if (p[i] == '[') {
      for (++i; i < p.size() && p[i] != ']'; ++i) {
        if (p[i] == '\\') ++i;
      }
    } else if (p[i] == '(') {
      const std::string_view rest = std::string_view(p).substr(i + 1);
      if (rest.starts_with(ecma::empty_check_marker)) {
        ++pcre2_number;
      } else if (!rest.starts_with("?")) {
        out.unnamed_groups.push_back(static_cast<std::uint32_t>(ecma_to_pcre2.size()));
        ecma_to_pcre2.push_back(++pcre2_number);
      } else if (rest.starts_with("?<") && rest.size() > 2 && rest[2] != '=' && rest[2] != '!') {
        ecma_to_pcre2.push_back(++pcre2_number);
      }
    }
  }
  std::string renumbered;
  renumbered.reserve(p.size());
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p.compare(i, 3, "\\g{") == 0) {
      const std::size_t end = p.find('}', i);
      const std::uint64_t n = std::stoull(p.substr(i + 3, end - i - 3));
      // A reference past the last group stays out of range, so PCRE2 rejects it.
      renumbered += "\\g{" + std::to_string(n < ecma_to_pcre2.size() ? ecma_to_pcre2[n] : 99999) + "}";
      i = end;
      continue;
    }
    renumbered += p[i];
    if (p[i] == '\\' && i + 1 < p.size()) renumbered += p[++i];
  }
  out.pcre2 = std::move(renumbered);
  out.pcre2_groups = std::move(ecma_to_pcre2);
}

}  // namespace

Result<TranslatedRegexp> translate_ecmascript_regexp(std::u32string_view source) {
  ecma::Parser parser(source);
  TranslatedRegexp out;
  if (auto r = parser.disjunction(out.pcre2); !r) return std::unexpected(r.error());
  if (!parser.at_end()) return std::unexpected(ecma::syntax_error("unmatched ')'").error());
  number_groups(out);
  return out;
}

}  // namespace qorva::web::urlpattern
