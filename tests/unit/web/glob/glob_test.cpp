/*
 * A table-driven test of glob_match: each row gives a pattern, a label and whether they should
 * match, and one parameterized body checks them all. The rows are grouped into exact labels,
 * wildcards and brackets, so a failing test's name shows which kind of rule broke.
 */
#include "lib/web/glob/glob.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

// The label is a string_view so that a row can hold an embedded NUL: "main\0x" with length 6 must
// not match "main", though a C string would end after four characters.
struct GlobCase {
  const char* pattern;
  std::string_view label;
  bool matches;
};

class GlobMatch : public testing::TestWithParam<GlobCase> {};

// Both strings are printed on failure, since the generated test names carry only a row number.
TEST_P(GlobMatch, AgreesWithShellRules) {
  const GlobCase& c = GetParam();
  EXPECT_EQ(qorva::web::glob_match(c.pattern, c.label), c.matches) << c.pattern << " vs " << c.label;
}

// The window pattern "main" has no wildcard: exact and case-sensitive.
INSTANTIATE_TEST_SUITE_P(ExactLabel, GlobMatch,
                         testing::Values(GlobCase{"main", "main", true}, GlobCase{"main", "Main", false},
                                         GlobCase{"main", "MAIN", false}, GlobCase{"main", "main2", false},
                                         GlobCase{"main", "xmain", false}, GlobCase{"main", "mai", false},
                                         GlobCase{"main", "", false}, GlobCase{"main", "main ", false},
                                         GlobCase{"main", std::string_view("main\0x", 6), false}));

// A star also matches an empty run, while a question mark takes exactly one character. "*-view"
// rejects "view" because the hyphen is still required.
INSTANTIATE_TEST_SUITE_P(
    Wildcards, GlobMatch,
    testing::Values(GlobCase{"*", "", true}, GlobCase{"*", "anything/at/all", true},
                    GlobCase{"main*", "main-2", true}, GlobCase{"main*", "xmain", false},
                    GlobCase{"*-view", "side-view", true}, GlobCase{"*-view", "view", false},
                    GlobCase{"a/*", "a/b/c", true},  // '/' is not special without FNM_PATHNAME
                    GlobCase{"?", "a", true}, GlobCase{"?", "", false}, GlobCase{"?", "ab", false},
                    GlobCase{"w?n", "win", true}, GlobCase{"w?n", "wn", false}));

// A leading '!' negates a set, and a '[' that is never closed stands for itself.
INSTANTIATE_TEST_SUITE_P(Brackets, GlobMatch,
                         testing::Values(GlobCase{"[mw]ain", "main", true}, GlobCase{"[mw]ain", "wain", true},
                                         GlobCase{"[mw]ain", "Main", false},
                                         GlobCase{"win[0-9]", "win7", true},
                                         GlobCase{"win[0-9]", "winx", false},
                                         GlobCase{"win[!0-9]", "winx", true},
                                         GlobCase{"win[!0-9]", "win7", false},
                                         GlobCase{"\\*", "*", true},  // escaped wildcard is literal
                                         GlobCase{"\\*", "x", false}, GlobCase{"[", "[", true}));

}  // namespace
