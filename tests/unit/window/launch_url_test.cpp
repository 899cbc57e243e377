// Choosing and parsing the launch address, and the user agent built from the version.

#include "src/window/launch_url.h"

#include <gtest/gtest.h>

#include "src/window/main_window.h"

namespace qorva::window {
namespace {

// A null value stands for an unset variable and gives the default. An empty one is kept, although
// parse_launch_url rejects "" as a relative URL.
TEST(LaunchUrl, VariableWinsUnlessUnsetOrNotUtf8) {
  constexpr const char* kDefault = "https://qorvastudio.vn/studio";
  struct Case {
    const char* value;
    const char* chosen;
  };
  // The last row is the three-byte form of the surrogate U+D800, which UTF-8 forbids even though
  // its lead and continuation bytes are well placed.
  const Case cases[] = {
      {nullptr, kDefault},
      {"", ""},                            // empty is used as it is
      {"  http://x/  ", "  http://x/  "},  // no trimming
      {"http://127.0.0.1:8080/studio", "http://127.0.0.1:8080/studio"},
      {"http://x/\xff", kDefault},  // not UTF-8: as if unset
      {"\xed\xa0\x80", kDefault},
  };
  for (const Case& c : cases) EXPECT_EQ(choose_launch_url(c.value, kDefault), c.chosen);
}

TEST(LaunchUrl, ParseGivesTheParsersTextsUnchanged) {
  struct Case {
    std::string text;
    std::string result;  // serialization, or the error text
    bool ok;
  };
  const Case cases[] = {
      {"https://qorvastudio.vn/studio", "https://qorvastudio.vn/studio", true},
      {"  http://127.0.0.1:8080/a  ", "http://127.0.0.1:8080/a", true},  // the URL Standard trims
      {"HTTP://LOCALHOST:80/", "http://localhost/", true},
      {"", "relative URL without a base", false},
      {"/studio", "relative URL without a base", false},
      {"https://", "empty host", false},
      {"http://host:99999/", "invalid port number", false},
      {"http://1.2.3.256/", "invalid IPv4 address", false},
      {"http://[1::2::3]/", "invalid IPv6 address", false},
      {"http://a<b/", "invalid domain character", false},
  };
  for (const Case& c : cases) {
    auto parsed = parse_launch_url(c.text);
    // Must stay fatal and come first: the next line reads the value or the error according to
    // c.ok, which is valid only if parsed agrees.
    ASSERT_EQ(parsed.has_value(), c.ok) << c.text;
    EXPECT_EQ(c.ok ? *parsed : parsed.error().message, c.result) << c.text;
  }
}

TEST(UserAgent, FixedTextThenVersion) {
  EXPECT_EQ(studio_user_agent("0.1.1"),
            "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
            "Version/26.0 Safari/605.1.15 QorvaStudio/0.1.1");
  // The leading space checks the separator too, and the suffix "-rc.1" must survive intact.
  EXPECT_TRUE(studio_user_agent("0.2.0-rc.1").ends_with(" QorvaStudio/0.2.0-rc.1"));
}

}  // namespace
}  // namespace qorva::window
