// Behaviour beyond the shared vectors: exact error texts, numbers past 64 bits, the build
// metadata tie break and the different-from rule.

#include "lib/semver/semver.h"

#include <gtest/gtest.h>

namespace {

using namespace qorva::semver;

// Checks version parsing, ordering and difference with tables of short strings. This helper parses
// the operands of the comparison tests; a bad one is reported and replaced by a default version,
// so the test goes on without reading an empty result. Three relations are kept apart: precedence
// ignores build metadata, the build-aware order uses it to break ties, and the difference test
// looks at each field.
Version v(std::string_view text) {
  auto r = parse(text);
  EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().message);
  return r.value_or(Version{});
}

int sign(std::strong_ordering o) { return o < 0 ? -1 : o > 0 ? 1 : 0; }

// Positions are zero-based: in "1.2.3-a..b" the empty identifier is found at 8, where the second
// dot stands. A control character is escaped when named as the offender, but the quoted version
// keeps the raw input, so the newline case contains both forms.
TEST(SemverParse, ErrorsNameTheProblemAndWhere) {
  struct Case {
    std::string_view input, message;
  } cases[] = {
      {"", "empty version string"},
      {"1.2.x", "unexpected character 'x' at position 4 in version \"1.2.x\""},
      {"v1.2.3", "unexpected character 'v' at position 0 in version \"v1.2.3\""},
      {"1.2.3 ", "unexpected character ' ' at position 5 in version \"1.2.3 \""},
      {"1.2.3\n", "unexpected character '\\x0a' at position 5 in version \"1.2.3\n\""},
      {"1", "missing minor number in version \"1\""},
      {"1.2", "missing patch number in version \"1.2\""},
      {"1.2.", "missing patch number in version \"1.2.\""},
      {"01.2.3", "leading zero in major number at position 0 in version \"01.2.3\""},
      {"1.2.03", "leading zero in patch number at position 4 in version \"1.2.03\""},
      {"1.2.3-", "empty pre-release identifier at position 6 in version \"1.2.3-\""},
      {"1.2.3-a..b", "empty pre-release identifier at position 8 in version \"1.2.3-a..b\""},
      {"1.2.3-+b", "empty pre-release identifier at position 6 in version \"1.2.3-+b\""},
      {"1.2.3+", "empty build identifier at position 6 in version \"1.2.3+\""},
      {"1.2.3-01", "leading zero in numeric pre-release identifier at position 6 in version \"1.2.3-01\""},
      {"1.2.3-a_b", "unexpected character '_' at position 7 in version \"1.2.3-a_b\""},
      {"1.2.3+a+b", "unexpected character '+' at position 7 in version \"1.2.3+a+b\""},
  };
  for (const auto& c : cases) {
    auto r = parse(c.input);
    ASSERT_FALSE(r.has_value()) << c.input;
    EXPECT_EQ(r.error().message, c.message);
  }
}

TEST(SemverParse, LeadingZerosAllowedOnlyWhereTheGrammarAllows) {
  // "0" alone, alphanumeric pre-release identifiers and build identifiers may start with 0.
  for (auto text : {"0.0.0", "1.0.0-0", "1.0.0-0a", "1.0.0-a.0", "1.0.0+001", "1.0.0-x+00"}) {
    // Printing must give back the same text, so the zeros of "001" may not be lost by treating it
    // as a number.
    EXPECT_EQ(v(text).text(), text);
  }
}

// The first left side is 2 to the power of 64, which would wrap to 0 in a 64-bit integer. Plain
// text order fails as well: "9" sorts after "10". The pre-release pair has 20 digits against 21,
// so the shorter number must rank lower although it begins with a 9.
TEST(SemverCompare, NumbersBeyondSixtyFourBitsCompareExactly) {
  struct Case {
    std::string_view left, right;
    int expected;
  } cases[] = {
      {"18446744073709551616.0.0", "18446744073709551615.0.0", 1},
      {"9.0.0", "10.0.0", -1},
      {"1.0.0-99999999999999999999", "1.0.0-100000000000000000000", -1},
      {"1.0.0+a", "1.0.0+b", 0},  // build metadata has no precedence
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sign(compare_precedence(v(c.left), v(c.right))), c.expected) << c.left;
  }
}

// As text "2" would sort after "10", so all-digit identifiers need a comparison by value. Text
// matters only when the values are equal, as with 01 and 1.
TEST(SemverCompare, BuildMetadataBreaksTiesOnly) {
  struct Case {
    std::string_view left, right;
    int expected;
  } cases[] = {
      {"1.0.0", "1.0.0+a", -1},      // no build metadata ranks lowest
      {"1.0.0+a", "1.0.0+b", -1},    // ASCII order
      {"1.0.0+2", "1.0.0+10", -1},   // all-digit identifiers as numbers
      {"1.0.0+9", "1.0.0+a", -1},    // numeric below alphanumeric
      {"1.0.0+a", "1.0.0+a.1", -1},  // longer list higher when the rest is equal
      {"1.0.0+01", "1.0.0+1", -1},   // same number, text breaks the tie
      {"1.0.0+x.7", "1.0.0+x.7", 0},   {"1.0.1", "1.0.0+zzz", 1},  // precedence decides first
      {"1.0.0-rc.1+zzz", "1.0.0", -1},  // pre-release below release, whatever the build
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.left) + " vs " + std::string(c.right));
    EXPECT_EQ(sign(compare_with_build(v(c.left), v(c.right))), c.expected);
    // The reverse comparison must give the opposite sign, which catches a rule that looks at one
    // side only.
    EXPECT_EQ(sign(compare_with_build(v(c.right), v(c.left))), -c.expected);
  }
}

// This relation says only whether two versions differ, not which is newer. It is stricter than
// precedence: "1.2.3" and "1.2.3+b" rank equal there but differ here, and the build identifiers 01
// and 1 differ although their value is the same.
TEST(SemverCompare, DiffersInAnyField) {
  struct Case {
    std::string_view left, right;
    bool differ;
  } cases[] = {
      {"1.2.3", "1.2.3", false},      {"1.2.3-a.1+b", "1.2.3-a.1+b", false},
      {"1.2.3", "2.2.3", true},       {"1.2.3", "1.3.3", true},
      {"1.2.3", "1.2.4", true},       {"1.2.3", "1.2.3-a", true},
      {"1.2.3-a", "1.2.3-a.0", true}, {"1.2.3", "1.2.3+b", true},
      {"1.2.3+01", "1.2.3+1", true},  {"0.1.0", "0.1.1", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(differs(v(c.left), v(c.right)), c.differ) << c.left << " vs " << c.right;
  }
}

}  // namespace
