// The UTS #46 conformance data (IdnaTestV2.json, 2,670 cases) run through the host of a URL.
// One test walks all cases, so that the data costs one test process rather than thousands.
// Cases listed as depending on Unicode data newer than the ICU in use are not compared; each
// is printed with its reason, and the list itself is checked.

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "lib/web/url/url.h"
#include "tests/unit/web/url/conformance_data.h"
#include "tests/unit/web/url/unicode_version_skips.h"

namespace qorva::web {
namespace {

using test::HostCase;

TEST(IdnaTestV2, HostOfAUrl) {
  const std::vector<HostCase> cases = test::load_host_cases("url/IdnaTestV2.json");
  ASSERT_TRUE(cases.front().load_error.empty()) << cases.front().load_error;
  std::size_t compared = 0;
  std::size_t not_compared = 0;
  for (const HostCase& c : cases) {
    // The empty domain cannot be written as a URL host ("https:///x" has the host "x").
    if (c.input.empty()) continue;
    SCOPED_TRACE("case " + std::to_string(c.index) + ", input: " + c.input + "  " + c.comment);
    if (test::kIdnaTestV2UnicodeVersionCases.contains(c.index)) {
      const test::UnicodeVersionSkip skip = test::unicode_version_skip(c.input);
      EXPECT_TRUE(skip.listed_cause_found) << "listed as a Unicode-version case, but no code point in it changed";
      if (skip.reason) {
        std::cout << "not compared: case " << c.index << ": " << *skip.reason << "\n";
        ++not_compared;
        continue;
      }
    }
    ++compared;
    auto parsed = parse_url("https://" + c.input + "/x");
    if (!c.output) {
      EXPECT_FALSE(parsed) << "parsed to " << parsed->href();
      continue;
    }
    if (!parsed) {
      ADD_FAILURE() << parsed.error().message;
      continue;
    }
    EXPECT_EQ(parsed->hostname(), *c.output);
    EXPECT_EQ(parsed->href(), "https://" + *c.output + "/x");
  }
  std::cout << compared << " cases compared, " << not_compared << " not compared (Unicode version)\n";
}

}  // namespace
}  // namespace qorva::web
