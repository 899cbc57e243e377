// The ECMAScript ('v' flag) regexps on PCRE2: cases where the engines would differ without the
// translation, the class set notation, and what must be rejected.

#include "lib/web/urlpattern/regexp.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "lib/web/urlpattern/code_points.h"

namespace {

using qorva::web::urlpattern::Captures;
using qorva::web::urlpattern::Regexp;
using qorva::web::urlpattern::to_code_points;

qorva::Result<Regexp> compile(const std::string& source, bool ignore_case = false) {
  return Regexp::compile(to_code_points(source), ignore_case);
}

struct MatchCase {
  const char* source;
  std::string_view input;
  bool matches;
  bool ignore_case = false;
};

class RegexpMatch : public testing::TestWithParam<MatchCase> {};

TEST_P(RegexpMatch, AgreesWithEcmaScript) {
  const MatchCase& c = GetParam();
  auto re = compile(c.source, c.ignore_case);
  ASSERT_TRUE(re.has_value()) << c.source << ": " << re.error().message;
  EXPECT_EQ(re->exec(c.input).has_value(), c.matches) << c.source << " on \"" << c.input << "\"";
}

// Under PCRE2_UCP these escapes would be Unicode-aware; in ECMAScript they are not.
INSTANTIATE_TEST_SUITE_P(
    ClassEscapes, RegexpMatch,
    testing::Values(MatchCase{"^\\d+$", "0123456789", true},
                    MatchCase{"^\\d$", "\u0663", false},  // ARABIC-INDIC 3
                    MatchCase{"^\\D$", "\u0663", true}, MatchCase{"^[\\D]$", "\u0663", true},
                    MatchCase{"^\\w+$", "az_AZ09", true}, MatchCase{"^\\w$", "\u00e9", false},
                    MatchCase{"^\\W$", "\u00e9", true}, MatchCase{"^\\s$", "\u00a0", true},
                    MatchCase{"^\\s$", "\ufeff", true}, MatchCase{"^\\s$", "\u2028", true},
                    MatchCase{"^\\s$", "\u0085", false},  // NEL: Unicode white space, not ECMAScript's
                    MatchCase{"^\\S$", "\u0085", true}, MatchCase{"^\\bfoo\\b$", "foo", true},
                    MatchCase{"^\\b\u00e9$", "\u00e9", false},  // no \w on either side: no boundary
                    MatchCase{"^a\\Bb$", "ab", true}, MatchCase{"^a\\bb$", "ab", false},
                    MatchCase{"^\\w$", "\u017f", true, true},  // long s folds to s under 'i'
                    MatchCase{"^k$", "\u212a", true, true}));  // Kelvin sign folds to k

INSTANTIATE_TEST_SUITE_P(
    DotAnchorsEscapes, RegexpMatch,
    testing::Values(MatchCase{"^.$", "\u00e9", true}, MatchCase{"^.$", "\U0001F600", true},  // one code point
                    MatchCase{"^.$", "\n", false}, MatchCase{"^.$", "\r", false},
                    MatchCase{"^.$", "\u2028", false}, MatchCase{"^(?s:.)$", "\n", true},
                    MatchCase{"^a$", "a\n", false},  // $ is the very end
                    MatchCase{"^a(?m:$)\\nb$", "a\nb", true}, MatchCase{"^\\u{1F600}$", "\U0001F600", true},
                    MatchCase{"^\\uD83D\\uDE00$", "\U0001F600", true},
                    MatchCase{"^\\u0041\\x42$", "AB", true}, MatchCase{"^\\cJ$", "\n", true},
                    MatchCase{"^\\0$", std::string_view("\0", 1), true},
                    MatchCase{"^\\/\\.\\*$", "/.*", true}, MatchCase{"^(?i:a)b$", "Ab", true},
                    MatchCase{"^(?i:a)b$", "AB", false}, MatchCase{"^(?-i:a)b$", "aB", true, true},
                    MatchCase{"^(?-i:a)b$", "AB", false, true}));

INSTANTIATE_TEST_SUITE_P(
    ClassSets, RegexpMatch,
    testing::Values(MatchCase{"^[[a-z]--[aeiou]]$", "b", true}, MatchCase{"^[[a-z]--[aeiou]]$", "e", false},
                    MatchCase{"^[\\d&&[0-4]]$", "3", true}, MatchCase{"^[\\d&&[0-4]]$", "7", false},
                    MatchCase{"^[\\p{L}--\\p{Ll}]$", "A", true}, MatchCase{"^[\\p{L}--\\p{Ll}]$", "a", false},
                    MatchCase{"^[^[a-c][x-z]]$", "d", true}, MatchCase{"^[^[a-c][x-z]]$", "y", false},
                    MatchCase{"^[^\\d&&[0-4]]$", "7", true}, MatchCase{"^[^\\d&&[0-4]]$", "2", false},
                    MatchCase{"^[[:alpha:]]$", ":", true},  // a nested class of ':', 'a', 'l'..., not POSIX
                    MatchCase{"^[[:alpha:]]$", "b", false}, MatchCase{"^[^]$", "\n", true},
                    MatchCase{"^x[]*$", "x", true}, MatchCase{"^[]$", "", false},
                    MatchCase{"^[\\-\\&]+$", "-&", true}, MatchCase{"^\\p{Script=Greek}$", "\u03b1", true},
                    MatchCase{"^\\p{Script=Greek}$", "a", false},
                    MatchCase{"^\\p{Letter}\\p{Lu}$", "\u00e9A", true}, MatchCase{"^\\P{L}$", "1", true},
                    MatchCase{"^\\p{ASCII}$", "\u00e9", false}));

// Backreferences, captures and ECMAScript's rule that an optional iteration may not be empty.
TEST(Regexp, CapturesFollowEcmaScriptNumberingAndRules) {
  struct Case {
    const char* source;
    const char* input;
    Captures expected;
  };
  const Case cases[] = {
      {"^(.*)(.*)?$", "ab", {"ab", "ab", std::nullopt}},  // the empty iteration of (.*)? is refused
      {"^(a?)*$", "", {"", std::nullopt}},                // likewise for *
      {"^(a*){2}$", "", {"", ""}},                        // fixed iterations may be empty
      {"^(?:(a)|b)\\1$", "b", {"b", std::nullopt}},       // reference to a group that never matched
      {"^(?<y>\\d{2})-\\k<y>-\\1$", "19-19-19", {"19-19-19", "19"}},
      {"^(x)?(?:(y))?\\2$", "yy", {"yy", std::nullopt, "y"}},  // numbering survives the marker groups
      {"^(?:(a)|(b))+$", "ab", {"ab", "a", "b"}},              // PCRE2 keeps captures of earlier iterations
  };
  for (const Case& c : cases) {
    auto re = compile(c.source);
    ASSERT_TRUE(re.has_value()) << c.source << ": " << re.error().message;
    auto captures = re->exec(c.input);
    ASSERT_TRUE(captures.has_value()) << c.source;
    EXPECT_EQ(*captures, c.expected) << c.source;
  }
}

TEST(Regexp, RejectsWhatEcmaScriptRejects) {
  for (const char* source : {"(?R)",
                             "\\H",
                             "\\A",
                             "\\z",
                             "\\Qa\\E",
                             "a++",
                             "a**",
                             "a{2,1}",
                             "a{",
                             "}",
                             "]",
                             "(",
                             ")",
                             "(?>a)",
                             "(?#c)",
                             "(?|a)",
                             "\\a",
                             "\\e",
                             "\\c1",
                             "\\x4",
                             "\\u{110000}",
                             "\\08",
                             "[a-]",
                             "[(]",
                             "[a&&&b]",
                             "[a--b&&c]",
                             "[a-z&&b]",
                             "[z-a]",
                             "(?ii:a)",
                             "(?i-i:a)",
                             "(?-:a)",
                             "(?x:a)",
                             "(?=a)*",
                             "\\k<nope>(?<n>a)",
                             "\\1",
                             "(?<a>x)(?<a>y)",
                             "\\p{NotAProperty}",
                             "\\p{gc=Greek}"}) {
    EXPECT_FALSE(compile(source).has_value()) << source;
  }
}

TEST(Regexp, FailsCleanlyWherePcre2CannotFollow) {
  // Valid ECMAScript that PCRE2 10.42 cannot express: the pattern is refused, never misread.
  for (const char* source : {"(?<=a+)b", "\\uD800", "(?<\u00e9>a)", "[\\q{abc}]", "a{70000}"}) {
    auto re = compile(source);
    EXPECT_FALSE(re.has_value()) << source;
  }
  // Nesting is bounded (the parser recurses); PCRE2 has the same limit of 250.
  EXPECT_TRUE(compile(std::string(200, '[') + "a" + std::string(200, ']')).has_value());
  EXPECT_FALSE(compile(std::string(100000, '[') + "a" + std::string(100000, ']')).has_value());
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "(?:";
  EXPECT_FALSE(compile(deep + "a" + std::string(100000, ')')).has_value());
  auto bounded = compile("^(?<=a|bc)x");
  ASSERT_TRUE(bounded.has_value()) << bounded.error().message;
}

TEST(Regexp, CatastrophicBacktrackingEndsAsNoMatch) {
  auto re = compile("^(a|a)+$");
  ASSERT_TRUE(re.has_value());
  EXPECT_TRUE(re->exec(std::string(30, 'a')).has_value());
  // 2^40 paths without the limits; with them the match gives up quickly and reports no match.
  EXPECT_FALSE(re->exec(std::string(40, 'a') + "b").has_value());
}

}  // namespace
