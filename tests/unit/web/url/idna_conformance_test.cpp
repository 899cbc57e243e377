// The UTS #46 conformance data (IdnaTestV2.json) run through the host of a URL.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/web/url/url.h"
#include "tests/unit/web/url/conformance_data.h"
#include "tests/unit/web/url/unicode_version_skips.h"

namespace qorva::web {
namespace {

using test::HostCase;

// Read once per process; the tests take positions in this list as their parameters. The
// empty domain cannot be written as a URL host ("https:///x" has the host "x"), so that one
// case does not apply to the URL parser and is left out.
const std::vector<HostCase>& idna_cases() {
  static const std::vector<HostCase> cases = [] {
    std::vector<HostCase> all = test::load_host_cases("url/IdnaTestV2.json");
    std::erase_if(all, [](const HostCase& c) { return c.load_error.empty() && c.input.empty(); });
    return all;
  }();
  return cases;
}

class IdnaTestV2 : public testing::TestWithParam<std::size_t> {};

TEST_P(IdnaTestV2, HostOfAUrl) {
  const HostCase& c = idna_cases()[GetParam()];
  ASSERT_TRUE(c.load_error.empty()) << c.load_error;
  if (test::kIdnaTestV2UnicodeVersionCases.contains(c.index)) {
    const test::UnicodeVersionSkip skip = test::unicode_version_skip(c.input);
    ASSERT_TRUE(skip.listed_cause_found)
        << "listed as a Unicode-version case, but no code point in it changed";
    if (skip.reason) GTEST_SKIP() << *skip.reason;
  }
  SCOPED_TRACE("input: " + c.input + "  " + c.comment);
  auto parsed = parse_url("https://" + c.input + "/x");
  if (!c.output) {
    EXPECT_FALSE(parsed) << "parsed to " << parsed->href();
    return;
  }
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_EQ(parsed->host_and_port(), *c.output);
  EXPECT_EQ(parsed->hostname(), *c.output);
  EXPECT_EQ(parsed->pathname(), "/x");
  EXPECT_EQ(parsed->href(), "https://" + *c.output + "/x");
}

INSTANTIATE_TEST_SUITE_P(Unicode, IdnaTestV2, testing::Range(std::size_t{0}, idna_cases().size()),
                         [](const testing::TestParamInfo<std::size_t>& case_info) {
                           return "case_" + std::to_string(idna_cases()[case_info.param].index);
                         });

}  // namespace
}  // namespace qorva::web
