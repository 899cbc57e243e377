// Every case of the URL parsing, domain-to-ASCII and setter conformance data.

#include <gtest/gtest.h>
#include <unicode/uvernum.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/web/url/url.h"
#include "tests/unit/web/url/conformance_data.h"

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

// Cases that fail only because Debian's ICU 72 implements Unicode 15.0, older than the
// Unicode version the data was made with. Each applies only while the ICU in use is older
// than the first release with the newer mapping (ICU 74: Unicode 15.1, ICU 76: Unicode 16.0).
struct IcuVersionSkip {
  int fixed_in_icu;
  std::string reason;
};

const std::map<std::string, IcuVersionSkip>& icu_version_skip_table() {
  static const std::string ignorable =
      "ICU 72 implements the Unicode 15.0 IDNA mapping table; since Unicode 15.1, default-ignorable "
      "code points such as this one are ignored instead of disallowed";
  static const std::string sharp_s =
      "ICU 72 (Unicode 15.0) maps U+1E9E LATIN CAPITAL LETTER SHARP S to \"ss\"; since Unicode 15.1 "
      "it maps to U+00DF";
  static const std::map<std::string, IcuVersionSkip> table = {
      {"look\u180Eout.net", {74, ignorable + " (U+180E MONGOLIAN VOWEL SEPARATOR)"}},
      {"look\u206Bout.net", {74, ignorable + " (U+206B ACTIVATE SYMMETRIC SWAPPING)"}},
      {"\u1E9E.com", {74, sharp_s}},
      {"\u1E9E.foo.com", {74, sharp_s}},
      {"\u04C0.com",
       {76, "ICU 72 (Unicode 15.0) disallows U+04C0 CYRILLIC LETTER PALOCHKA; Unicode 16.0 maps it to U+04CF"}},
      {"\U0002F868.com",
       {76, "ICU 72 (Unicode 15.0) maps U+2F868 to U+2136A; Unicode 16.0 corrected the mapping to U+36FC"}},
      {"\u2183.com",
       {76, "ICU 72 (Unicode 15.0) disallows U+2183 ROMAN NUMERAL REVERSED ONE HUNDRED; Unicode 16.0 maps "
            "it to U+2184"}},
  };
  return table;
}

// The reason to skip the case with this input under the ICU built against, if any.
std::optional<std::string> icu_version_skip(const std::string& input) {
  const auto it = icu_version_skip_table().find(input);
  if (it == icu_version_skip_table().end() || U_ICU_VERSION_MAJOR_NUM >= it->second.fixed_in_icu) return std::nullopt;
  return it->second.reason;
}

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
  if (auto skip = icu_version_skip(input)) GTEST_SKIP() << *skip;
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
  if (auto skip = icu_version_skip(input)) GTEST_SKIP() << *skip;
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
  if (auto skip = icu_version_skip(input)) GTEST_SKIP() << *skip;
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
  if (auto skip = icu_version_skip(new_value)) GTEST_SKIP() << *skip;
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
