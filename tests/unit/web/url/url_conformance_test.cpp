// Every case of the URL parsing, domain-to-ASCII and setter conformance data.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/web/url/url.h"
#include "tests/unit/web/url/conformance_data.h"
#include "tests/unit/web/url/unicode_version_skips.h"

namespace qorva::web {
namespace {

using nlohmann::json;

// The getters the data names, as functions of a parsed record.
const std::map<std::string, std::function<std::string(const Url&)>>& getters() {
  static const std::map<std::string, std::function<std::string(const Url&)>> table = {
      {"href", [](const Url& u) { return u.href(); }},
      {"protocol", [](const Url& u) { return u.protocol(); }},
      {"username", [](const Url& u) { return u.username; }},
      {"password", [](const Url& u) { return u.password; }},
      {"host", [](const Url& u) { return u.host_and_port(); }},
      {"hostname", [](const Url& u) { return u.hostname(); }},
      {"port", [](const Url& u) { return u.port_text(); }},
      {"pathname", [](const Url& u) { return u.pathname(); }},
      {"search", [](const Url& u) { return u.search(); }},
      {"hash", [](const Url& u) { return u.hash(); }},
      {"origin", [](const Url& u) { return u.origin(); }},
  };
  return table;
}

void expect_getters(const Url& url, const json& expected) {
  for (const auto& [name, getter] : getters()) {
    if (!expected.contains(name)) continue;  // origin is left out by some cases
    EXPECT_EQ(getter(url), expected[name].get<std::string>()) << "getter " << name;
  }
}

// Skips a listed case while the ICU in use predates the Unicode change it depends on; a
// listed case without such a code point is an error in the list.
#define SKIP_IF_UNICODE_VERSION_CASE(list, index, input)                                              \
  do {                                                                                                \
    if ((list).contains(index)) {                                                                     \
      const test::UnicodeVersionSkip skip = test::unicode_version_skip(input);                        \
      ASSERT_TRUE(skip.listed_cause_found) << "listed as a Unicode-version case, but no code point in " \
                                           << "it changed";                                           \
      if (skip.reason) GTEST_SKIP() << *skip.reason;                                                  \
    }                                                                                                 \
  } while (false)

// ---- urltestdata.json -------------------------------------------------------------------

struct ParseCase {
  std::size_t index;
  json data;
};

std::vector<ParseCase> parse_cases() {
  std::vector<ParseCase> cases;
  const json all = test::load_json("url/urltestdata.json");
  if (!all.is_array()) return {ParseCase{0, json{{"load_error", "url/urltestdata.json"}}}};
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].is_object()) cases.push_back({i, all[i]});
  }
  return cases;
}

class UrlTestData : public testing::TestWithParam<ParseCase> {};

TEST_P(UrlTestData, ParsesAsExpected) {
  const json& c = GetParam().data;
  ASSERT_FALSE(c.contains("load_error")) << "cannot load " << c["load_error"];
  const std::string input = c["input"].get<std::string>();
  SCOPED_TRACE("input: " + input + (c["base"].is_null() ? "" : "  base: " + c["base"].get<std::string>()));

  Result<Url> parsed = c["base"].is_null() ? parse_url(input) : parse_url(input, c["base"].get<std::string>());
  if (c.value("failure", false)) {
    ASSERT_FALSE(parsed) << "parsed to " << parsed->href();
    EXPECT_FALSE(parsed.error().message.empty());
    return;
  }
  ASSERT_TRUE(parsed) << parsed.error().message;
  expect_getters(*parsed, c);
  // The serialization is a fixed point of the parser.
  auto again = parse_url(parsed->href());
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->href(), parsed->href());
}

INSTANTIATE_TEST_SUITE_P(Wpt, UrlTestData, testing::ValuesIn(parse_cases()),
                         [](const testing::TestParamInfo<ParseCase>& case_info) {
                           return "case_" + std::to_string(case_info.param.index);
                         });

// ---- toascii.json -----------------------------------------------------------------------

std::vector<ParseCase> toascii_cases() {
  std::vector<ParseCase> cases;
  const json all = test::load_json("url/toascii.json");
  if (!all.is_array()) return {ParseCase{0, json{{"load_error", "url/toascii.json"}}}};
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].is_object()) cases.push_back({i, all[i]});
  }
  return cases;
}

class ToAscii : public testing::TestWithParam<ParseCase> {};

TEST_P(ToAscii, InAUrl) {
  const json& c = GetParam().data;
  ASSERT_FALSE(c.contains("load_error")) << "cannot load " << c["load_error"];
  const std::string input = c["input"].get<std::string>();
  SKIP_IF_UNICODE_VERSION_CASE(test::kToAsciiUnicodeVersionCases, GetParam().index, input);
  SCOPED_TRACE("input: " + input);
  auto parsed = parse_url("https://" + input + "/x");
  if (c["output"].is_null()) {
    EXPECT_FALSE(parsed) << "parsed to " << parsed->href();
    return;
  }
  ASSERT_TRUE(parsed) << parsed.error().message;
  const std::string output = c["output"].get<std::string>();
  EXPECT_EQ(parsed->host_and_port(), output);
  EXPECT_EQ(parsed->hostname(), output);
  EXPECT_EQ(parsed->href(), "https://" + output + "/x");
}

TEST_P(ToAscii, ThroughHostAndHostnameSetters) {
  const json& c = GetParam().data;
  ASSERT_FALSE(c.contains("load_error")) << "cannot load " << c["load_error"];
  const std::string input = c["input"].get<std::string>();
  SKIP_IF_UNICODE_VERSION_CASE(test::kToAsciiUnicodeVersionCases, GetParam().index, input);
  SCOPED_TRACE("input: " + input);
  const std::string expected = c["output"].is_null() ? "x" : c["output"].get<std::string>();
  for (auto setter : {&set_host, &set_hostname}) {
    auto url = parse_url("https://x/x");
    ASSERT_TRUE(url);
    setter(*url, input);
    EXPECT_EQ(url->host_and_port(), expected);
    EXPECT_EQ(url->hostname(), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Wpt, ToAscii, testing::ValuesIn(toascii_cases()),
                         [](const testing::TestParamInfo<ParseCase>& case_info) {
                           return "case_" + std::to_string(case_info.param.index);
                         });

// ---- setters_tests.json -----------------------------------------------------------------

struct SetterCase {
  std::string attribute;
  std::size_t index;
  json data;
};

std::vector<SetterCase> setter_cases() {
  std::vector<SetterCase> cases;
  const json all = test::load_json("url/setters_tests.json");
  if (!all.is_object()) return {SetterCase{"load_error", 0, json{{"load_error", "url/setters_tests.json"}}}};
  for (const auto& [attribute, list] : all.items()) {
    if (attribute == "comment") continue;
    for (std::size_t i = 0; i < list.size(); ++i) cases.push_back({attribute, i, list[i]});
  }
  return cases;
}

const std::map<std::string, void (*)(Url&, std::string_view)>& setters() {
  static const std::map<std::string, void (*)(Url&, std::string_view)> table = {
      {"href", &set_href},         {"protocol", &set_protocol}, {"username", &set_username},
      {"password", &set_password}, {"host", &set_host},         {"hostname", &set_hostname},
      {"port", &set_port},         {"pathname", &set_pathname}, {"search", &set_search},
      {"hash", &set_hash},
  };
  return table;
}

class Setters : public testing::TestWithParam<SetterCase> {};

TEST_P(Setters, ChangeWhatTheyShould) {
  const SetterCase& sc = GetParam();
  ASSERT_FALSE(sc.data.contains("load_error")) << "cannot load " << sc.data["load_error"];
  const json& c = sc.data;
  const std::string new_value = c["new_value"].get<std::string>();
  SCOPED_TRACE(sc.attribute + " = \"" + new_value + "\" on " + c["href"].get<std::string>());
  auto url = parse_url(c["href"].get<std::string>());
  ASSERT_TRUE(url) << url.error().message;
  auto setter = setters().find(sc.attribute);
  ASSERT_NE(setter, setters().end()) << "unknown attribute " << sc.attribute;
  setter->second(*url, new_value);
  expect_getters(*url, c["expected"]);
}

INSTANTIATE_TEST_SUITE_P(Wpt, Setters, testing::ValuesIn(setter_cases()),
                         [](const testing::TestParamInfo<SetterCase>& case_info) {
                           return case_info.param.attribute + "_" + std::to_string(case_info.param.index);
                         });

}  // namespace
}  // namespace qorva::web
