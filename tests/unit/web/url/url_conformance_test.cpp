// Every case of the URL parsing, domain-to-ASCII and setter conformance data.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lib/web/url/url.h"
#include "tests/unit/web/url/conformance_data.h"
#include "tests/unit/web/url/unicode_version_skips.h"

namespace qorva::web {
namespace {

using test::HostCase;
using test::ParseCase;
using test::SetterCase;

// The getters the data names, as functions of a parsed record.
const std::map<std::string, std::function<std::string(const Url&)>>& getters() {
  // The keys must be spelled as in the data, because expect_getters looks them up by name and
  // fails on one it does not find.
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

// Compares every getter the case lists. `searchParams` is a URLSearchParams serialization;
// the record has no search-parameter list, so that one member is not compared.
void expect_getters(const Url& url, const std::map<std::string, std::string>& expected) {
  for (const auto& [name, value] : expected) {
    if (name == "searchParams") continue;
    auto getter = getters().find(name);
    // ASSERT_NE returns from this helper only, which is why the helper must return void; the
    // calling test goes on. It also keeps the next line from dereferencing the end iterator.
    ASSERT_NE(getter, getters().end()) << "unknown getter " << name;
    EXPECT_EQ(getter->second(url), value) << "getter " << name;
  }
}

// Each file is read once per process; the tests take positions in these lists as their
// parameters, which keeps registering thousands of cases cheap.
const std::vector<ParseCase>& url_cases() {
  // The static local gives registration and the running tests the same list, so a position handed
  // out as a parameter keeps pointing at the same case.
  static const std::vector<ParseCase> cases = test::load_parse_cases("url/urltestdata.json");
  return cases;
}
const std::vector<HostCase>& toascii_cases() {
  static const std::vector<HostCase> cases = test::load_host_cases("url/toascii.json");
  return cases;
}
const std::vector<SetterCase>& setter_cases() {
  static const std::vector<SetterCase> cases = test::load_setter_cases("url/setters_tests.json");
  return cases;
}

// ---- urltestdata.json -------------------------------------------------------------------

class UrlTestData : public testing::TestWithParam<std::size_t> {};

// Checks a case in two steps: the parse result against the listed getters, then the serialized
// href parsed again without a base, which must give the same href.
TEST_P(UrlTestData, ParsesAsExpected) {
  const ParseCase& c = url_cases()[GetParam()];
  // A file that could not be loaded shows up here, as the single case carrying load_error.
  ASSERT_TRUE(c.load_error.empty()) << c.load_error;
  SCOPED_TRACE("input: " + c.input + (c.base ? "  base: " + *c.base : ""));
  // A case without a base uses the one-argument overload, so a relative input is not resolved
  // against anything.
  Result<Url> parsed = c.base ? parse_url(c.input, *c.base) : parse_url(c.input);
  if (c.failure) {
    ASSERT_FALSE(parsed) << "parsed to " << parsed->href();
    // A rejected input must also come with an explanation, not just an empty error.
    EXPECT_FALSE(parsed.error().message.empty());
    return;
  }
  ASSERT_TRUE(parsed) << parsed.error().message;
  expect_getters(*parsed, c.expected);
  // The serialization is a fixed point of the parser.
  auto again = parse_url(parsed->href());
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->href(), parsed->href());
}

// The range covers positions in the filtered list, and its end is exclusive. After a load failure
// the list has one entry, so exactly one test is registered and fails.
INSTANTIATE_TEST_SUITE_P(Wpt, UrlTestData, testing::Range(std::size_t{0}, url_cases().size()),
                         [](const testing::TestParamInfo<std::size_t>& case_info) {
                           // The name uses the position in the JSON array rather than the
                           // parameter, so a failing case can be found in the data directly.
                           return "case_" + std::to_string(url_cases()[case_info.param].index);
                         });

// ---- toascii.json -----------------------------------------------------------------------

// Skips a listed case while the ICU in use predates the Unicode change it depends on; a
// listed case without such a code point is an error in the list.
#define SKIP_IF_UNICODE_VERSION_CASE(list, host_case)                                                   \
  do {                                                                                                  \
    if ((list).contains((host_case).index)) {                                                           \
      const test::UnicodeVersionSkip skip = test::unicode_version_skip((host_case).input);              \
      ASSERT_TRUE(skip.listed_cause_found) << "listed as a Unicode-version case, but no code point in " \
                                           << "it changed";                                             \
      if (skip.reason) GTEST_SKIP() << *skip.reason;                                                    \
    }                                                                                                   \
  } while (false)

// Both tests below run for each host case: one puts the host in a URL string, the other goes
// through the setters.
class ToAscii : public testing::TestWithParam<std::size_t> {};

TEST_P(ToAscii, InAUrl) {
  const HostCase& c = toascii_cases()[GetParam()];
  ASSERT_TRUE(c.load_error.empty()) << c.load_error;
  // The macro expands in the test body itself because GTEST_SKIP and ASSERT_TRUE return from the
  // function they stand in; inside a helper they would not stop the test.
  SKIP_IF_UNICODE_VERSION_CASE(test::kToAsciiUnicodeVersionCases, c);
  SCOPED_TRACE("input: " + c.input);
  auto parsed = parse_url("https://" + c.input + "/x");
  // No output means the domain must be rejected, and that has to make the whole URL fail to parse.
  if (!c.output) {
    EXPECT_FALSE(parsed) << "parsed to " << parsed->href();
    return;
  }
  ASSERT_TRUE(parsed) << parsed.error().message;
  // The URL names no port, so the host with port and the bare hostname must be the same string.
  EXPECT_EQ(parsed->host_and_port(), *c.output);
  EXPECT_EQ(parsed->hostname(), *c.output);
  EXPECT_EQ(parsed->href(), "https://" + *c.output + "/x");
}

// Runs the same data through set_host and set_hostname. Setters report no error here, so a
// rejected host is recognized by the URL keeping its old one.
TEST_P(ToAscii, ThroughHostAndHostnameSetters) {
  const HostCase& c = toascii_cases()[GetParam()];
  ASSERT_TRUE(c.load_error.empty()) << c.load_error;
  SKIP_IF_UNICODE_VERSION_CASE(test::kToAsciiUnicodeVersionCases, c);
  SCOPED_TRACE("input: " + c.input);
  // The starting URL has the host "x", so that is what must remain when the case has no output.
  const std::string expected = c.output.value_or("x");  // a failed set changes nothing
  for (auto setter : {&set_host, &set_hostname}) {
    // Each setter gets a fresh URL, so the result of set_host cannot hide a set_hostname that did
    // nothing.
    auto url = parse_url("https://x/x");
    ASSERT_TRUE(url);
    setter(*url, c.input);
    EXPECT_EQ(url->host_and_port(), expected);
    EXPECT_EQ(url->hostname(), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Wpt, ToAscii, testing::Range(std::size_t{0}, toascii_cases().size()),
                         [](const testing::TestParamInfo<std::size_t>& case_info) {
                           return "case_" + std::to_string(toascii_cases()[case_info.param].index);
                         });

// ---- setters_tests.json -----------------------------------------------------------------

const std::map<std::string, void (*)(Url&, std::string_view)>& setters() {
  // The function pointers share one signature, so a case can pick its setter by attribute name.
  // There is no entry for "origin", which appears only among the getters.
  static const std::map<std::string, void (*)(Url&, std::string_view)> table = {
      {"href", &set_href},         {"protocol", &set_protocol}, {"username", &set_username},
      {"password", &set_password}, {"host", &set_host},         {"hostname", &set_hostname},
      {"port", &set_port},         {"pathname", &set_pathname}, {"search", &set_search},
      {"hash", &set_hash},
  };
  return table;
}

// Each case parses a starting href, applies one setter and compares the getters that the case
// lists.
class Setters : public testing::TestWithParam<std::size_t> {};

TEST_P(Setters, ChangeWhatTheyShould) {
  const SetterCase& c = setter_cases()[GetParam()];
  ASSERT_TRUE(c.load_error.empty()) << c.load_error;
  SCOPED_TRACE(c.attribute + " = \"" + c.new_value + "\" on " + c.href);
  auto url = parse_url(c.href);
  // The starting href has to parse; a failure here concerns the parser and not the setter.
  ASSERT_TRUE(url) << url.error().message;
  auto setter = setters().find(c.attribute);
  ASSERT_NE(setter, setters().end()) << "unknown attribute " << c.attribute;
  setter->second(*url, c.new_value);
  // The listed getters can include parts other than the one set, so unwanted side effects are
  // caught too.
  expect_getters(*url, c.expected);
}

// The attribute is part of the name because indices restart for each attribute: host_0 and port_0
// would otherwise both be called 0, and test names in a suite must be unique.
INSTANTIATE_TEST_SUITE_P(Wpt, Setters, testing::Range(std::size_t{0}, setter_cases().size()),
                         [](const testing::TestParamInfo<std::size_t>& case_info) {
                           return setter_cases()[case_info.param].attribute + "_" +
                                  std::to_string(setter_cases()[case_info.param].index);
                         });

}  // namespace
}  // namespace qorva::web
