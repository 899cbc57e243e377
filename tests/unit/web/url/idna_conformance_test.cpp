// The UTS #46 conformance data (IdnaTestV2.json), run through the URL parser's host.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/web/url/url.h"
#include "tests/unit/web/url/conformance_data.h"
#include "tests/unit/web/url/unicode_version_skips.h"

namespace qorva::web {
namespace {

using nlohmann::json;

struct IdnaCase {
  std::size_t index;
  json data;
};

std::vector<IdnaCase> idna_cases() {
  std::vector<IdnaCase> cases;
  const json all = test::load_json("url/IdnaTestV2.json");
  if (!all.is_array()) return {IdnaCase{0, json{{"load_error", "url/IdnaTestV2.json"}}}};
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (!all[i].is_object()) continue;
    // The empty domain cannot be written as a URL host ("https:///x" has the host "x"),
    // so that one case does not apply to the URL parser.
    if (all[i]["input"] == "") continue;
    cases.push_back({i, all[i]});
  }
  return cases;
}

class IdnaTestV2 : public testing::TestWithParam<IdnaCase> {};

TEST_P(IdnaTestV2, HostOfAUrl) {
  const json& c = GetParam().data;
  ASSERT_FALSE(c.contains("load_error")) << "cannot load " << c["load_error"];
  const std::string input = c["input"].get<std::string>();
  if (test::kIdnaTestV2UnicodeVersionCases.contains(GetParam().index)) {
    const test::UnicodeVersionSkip skip = test::unicode_version_skip(input);
    ASSERT_TRUE(skip.listed_cause_found) << "listed as a Unicode-version case, but no code point in it changed";
    if (skip.reason) GTEST_SKIP() << *skip.reason;
  }
  SCOPED_TRACE("input: " + input + "  " + c.value("comment", ""));
  auto parsed = parse_url("https://" + input + "/x");
  if (c["output"].is_null()) {
    EXPECT_FALSE(parsed) << "parsed to " << parsed->href();
    return;
  }
  ASSERT_TRUE(parsed) << parsed.error().message;
  const std::string output = c["output"].get<std::string>();
  EXPECT_EQ(parsed->host_and_port(), output);
  EXPECT_EQ(parsed->hostname(), output);
  EXPECT_EQ(parsed->pathname(), "/x");
  EXPECT_EQ(parsed->href(), "https://" + output + "/x");
}

INSTANTIATE_TEST_SUITE_P(Unicode, IdnaTestV2, testing::ValuesIn(idna_cases()),
                         [](const testing::TestParamInfo<IdnaCase>& case_info) {
                           return "case_" + std::to_string(case_info.param.index);
                         });

}  // namespace
}  // namespace qorva::web
