// The shared SemVer vectors: every valid string parses into the listed fields and prints back
// unchanged, every invalid one is rejected, every precedence pair has the listed sign.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "lib/semver/semver.h"

namespace {

using qorva::semver::compare_precedence;
using qorva::semver::parse;

// Runs the semantic version parser and its precedence comparison over a shared JSON file of
// vectors. The file is read and parsed once, on first use, and the tests share that constant
// document. Each test first checks the size of its list, because a loop over a shortened or empty
// list would pass without testing much.
const nlohmann::json& vectors() {
  static const nlohmann::json data = [] {
    std::ifstream in(QORVA_TEST_DATA "/semver/semver-vectors.json");
    return nlohmann::json::parse(in);
  }();
  return data;
}

// A strong_ordering can only be compared with a literal 0, so it becomes -1, 0 or 1 to match the
// numbers in the file.
int sign(std::strong_ordering o) { return o < 0 ? -1 : o > 0 ? 1 : 0; }

TEST(SemverVectors, ValidStringsParseIntoTheirFields) {
  ASSERT_EQ(vectors()["valid"].size(), 45u);
  for (const auto& c : vectors()["valid"]) {
    const std::string input = c["input"];
    SCOPED_TRACE(input);
    auto v = parse(input);
    ASSERT_TRUE(v.has_value()) << v.error().message;
    // The numbers are held as text, which keeps values too large for an integer type exact.
    EXPECT_EQ(v->major, c["major"].get<std::string>());
    EXPECT_EQ(v->minor, c["minor"].get<std::string>());
    EXPECT_EQ(v->patch, c["patch"].get<std::string>());
    EXPECT_EQ(v->prerelease, c["prerelease"].get<std::vector<std::string>>());
    EXPECT_EQ(v->build, c["build"].get<std::vector<std::string>>());
    EXPECT_EQ(v->text(), input);
  }
}

TEST(SemverVectors, InvalidStringsAreRejected) {
  ASSERT_EQ(vectors()["invalid"].size(), 39u);
  for (const auto& c : vectors()["invalid"]) {
    const std::string input = c["input"];
    auto v = parse(input);
    EXPECT_FALSE(v.has_value()) << "accepted: " << input;
    if (!v) {
      // The message must quote the rejected input. The expectation above does not stop the test,
      // hence the guard against reading an error that is not there.
      EXPECT_NE(v.error().message.find(input), std::string::npos) << v.error().message;
    }
  }
}

TEST(SemverVectors, PrecedencePairsHaveTheListedSign) {
  ASSERT_EQ(vectors()["precedence"].size(), 38u);
  for (const auto& c : vectors()["precedence"]) {
    const std::string left = c["left"], right = c["right"];
    SCOPED_TRACE(left + " vs " + right);
    auto l = parse(left), r = parse(right);
    ASSERT_TRUE(l && r);
    const int expected = c["expected"];
    EXPECT_EQ(sign(compare_precedence(*l, *r)), expected);
    // Swapping the sides must flip the sign; equal pairs stay at 0.
    EXPECT_EQ(sign(compare_precedence(*r, *l)), -expected);
  }
}

}  // namespace
