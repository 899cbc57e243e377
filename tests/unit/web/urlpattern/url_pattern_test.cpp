// UrlPattern as the access policy uses it, constructor-string parsing, and concurrent matching.

#include "lib/web/urlpattern/url_pattern.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using qorva::web::parse_constructor_string;
using qorva::web::UrlPattern;
using qorva::web::UrlPatternInit;
using qorva::web::UrlPatternInput;

UrlPatternInput url_input(std::string url) {
  UrlPatternInput input;
  input.url = std::move(url);
  return input;
}

// The remote-origin pattern the access policy builds: constructor string, then absent or empty
// search/hash -> "*", and an absent, empty or "/" pathname -> "*".
UrlPattern policy_pattern(const std::string& text) {
  auto init = parse_constructor_string(text);
  EXPECT_TRUE(init.has_value());
  for (auto* member : {&init->search, &init->hash}) {
    if (!*member || (*member)->empty()) *member = "*";
  }
  if (!init->pathname || init->pathname->empty() || *init->pathname == "/") init->pathname = "*";
  auto pattern = UrlPattern::create(*init);
  EXPECT_TRUE(pattern.has_value()) << pattern.error().message;
  return std::move(*pattern);
}

TEST(UrlPattern, ConstructorStringOfThePolicyPattern) {
  auto init = parse_constructor_string("https://qorvastudio.vn/*");
  ASSERT_TRUE(init.has_value());
  EXPECT_EQ(init->protocol, "https");
  EXPECT_EQ(init->hostname, "qorvastudio.vn");
  EXPECT_EQ(init->port, "");  // a hostname without a port means the default port
  EXPECT_EQ(init->pathname, "/*");
  EXPECT_FALSE(init->username.has_value());
  EXPECT_FALSE(init->password.has_value());
  EXPECT_FALSE(init->search.has_value());
  EXPECT_FALSE(init->hash.has_value());

  const UrlPattern p = policy_pattern("https://qorvastudio.vn/*");
  EXPECT_EQ(p.protocol(), "https");
  EXPECT_EQ(p.username(), "*");
  EXPECT_EQ(p.hostname(), "qorvastudio.vn");
  EXPECT_EQ(p.port(), "");
  EXPECT_EQ(p.pathname(), "/*");
  EXPECT_EQ(p.search(), "*");
  EXPECT_EQ(p.hash(), "*");
}

TEST(UrlPattern, PolicyPatternAcceptsOnlyTheHostOverHttpsOnTheDefaultPort) {
  const UrlPattern p = policy_pattern("https://qorvastudio.vn/*");
  struct Case {
    const char* url;
    bool granted;
  };
  for (const Case& c :
       {Case{"https://qorvastudio.vn/x?y#z", true}, Case{"https://qorvastudio.vn", true},
        Case{"https://qorvastudio.vn/", true}, Case{"https://qorvastudio.vn/a/b/c?q=1", true},
        Case{"https://qorvastudio.vn:443/x", true},  // the default port is no port
        Case{"https://QORVASTUDIO.VN/x", true},      // hosts are lowercased by the parser
        Case{"https://user:pw@qorvastudio.vn/x", true}, Case{"https://qorvastudio.vn:8443/x", false},
        Case{"https://sub.qorvastudio.vn/x", false}, Case{"https://qorvastudio.vn.evil.example/x", false},
        Case{"http://qorvastudio.vn/x", false}, Case{"wss://qorvastudio.vn/x", false},
        Case{"https://qorvastudio.vm/x", false}, Case{"not a url", false}}) {
    auto r = p.test(url_input(c.url));
    ASSERT_TRUE(r.has_value()) << c.url;
    EXPECT_EQ(*r, c.granted) << c.url;
  }
}

TEST(UrlPattern, ConstructorStrings) {
  struct Case {
    const char* text;
    UrlPatternInit expected;
  };
  const Case cases[] = {
      {"https://*.example.com:8080/books/:id/all?q=1#top",
       {"https", std::nullopt, std::nullopt, "*.example.com", "8080", "/books/:id/all", "q=1", "top", {}}},
      // After a name, '?' is the optional modifier, not the start of the search.
      {"https://example.com/:id?x",
       {"https", std::nullopt, std::nullopt, "example.com", "", "/:id?x", std::nullopt, std::nullopt, {}}},
      // ":p" would be a named group; the escaped colon separates username and password.
      {"https://u\\:p@example.com/",
       {"https", "u", "p", "example.com", "", "/", std::nullopt, std::nullopt, {}}},
      {"https://u:p@example.com/",
       {"https", "u:p", std::nullopt, "example.com", "", "/", std::nullopt, std::nullopt, {}}},
      // A non-special scheme without "//" has an empty hostname and port and an opaque path.
      {"data\\:foo", {"data", std::nullopt, std::nullopt, "", "", "foo", std::nullopt, std::nullopt, {}}},
      {"mailto\\:me@example.com",
       {"mailto", std::nullopt, std::nullopt, "", "", "me@example.com", std::nullopt, std::nullopt, {}}},
      {"http://[::1]:99/",
       {"http", std::nullopt, std::nullopt, "[::1]", "99", "/", std::nullopt, std::nullopt, {}}},
      {"/:a(\\d+)?x",
       {std::nullopt,
        std::nullopt,
        std::nullopt,
        std::nullopt,
        std::nullopt,
        "/:a(\\d+)?x",
        std::nullopt,
        std::nullopt,
        {}}},
      {"/:a(\\d+)/?x",
       {std::nullopt,
        std::nullopt,
        std::nullopt,
        std::nullopt,
        std::nullopt,
        "/:a(\\d+)/",
        "x",
        std::nullopt,
        {}}},
      {"#frag",
       {std::nullopt,
        std::nullopt,
        std::nullopt,
        std::nullopt,
        std::nullopt,
        std::nullopt,
        std::nullopt,
        "frag",
        {}}},
  };
  for (const Case& c : cases) {
    auto init = parse_constructor_string(c.text);
    ASSERT_TRUE(init.has_value()) << c.text;
    EXPECT_EQ(init->protocol, c.expected.protocol) << c.text;
    EXPECT_EQ(init->username, c.expected.username) << c.text;
    EXPECT_EQ(init->password, c.expected.password) << c.text;
    EXPECT_EQ(init->hostname, c.expected.hostname) << c.text;
    EXPECT_EQ(init->port, c.expected.port) << c.text;
    EXPECT_EQ(init->pathname, c.expected.pathname) << c.text;
    EXPECT_EQ(init->search, c.expected.search) << c.text;
    EXPECT_EQ(init->hash, c.expected.hash) << c.text;
  }
  // A relative constructor string needs a base URL; so does one whose scheme is a regexp group.
  EXPECT_FALSE(UrlPattern::create("/path").has_value());
  EXPECT_TRUE(UrlPattern::create("/path", "https://example.com").has_value());
  EXPECT_FALSE(UrlPattern::create("(https://)example.com").has_value());
  // The scheme is compiled while parsing, to know whether it is special; a bad one fails there.
  EXPECT_FALSE(parse_constructor_string("(\\H):").has_value());
}

TEST(UrlPattern, NamedGroupsAndInitInputs) {
  auto p = UrlPattern::create("https://example.com/books/:id(\\d+)/:rest*");
  ASSERT_TRUE(p.has_value()) << p.error().message;
  EXPECT_TRUE(p->has_regexp_groups());
  auto r = p->exec(url_input("https://example.com/books/42/a/b"));
  ASSERT_TRUE(r.has_value());
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ((*r)->pathname.groups.at("id"), "42");
  EXPECT_EQ((*r)->pathname.groups.at("rest"), "a/b");
  auto none = p->exec(url_input("https://example.com/books/x/a"));
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  // An init input is canonicalized before matching; a base URL only goes with a URL string.
  UrlPatternInit input{"https",      std::nullopt, std::nullopt, "EXAMPLE.com", std::nullopt,
                       "/books/7/x", std::nullopt, std::nullopt, std::nullopt};
  UrlPatternInput with_init;
  with_init.init = input;
  EXPECT_EQ(p->test(with_init), true);
  with_init.base_url = "https://example.com";
  EXPECT_FALSE(p->test(with_init).has_value());
}

TEST(UrlPattern, ConcurrentMatchingAgrees) {
  const UrlPattern p = policy_pattern("https://qorvastudio.vn/*");
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&p, &wrong, t] {
      for (int i = 0; i < 500; ++i) {
        const bool expect = (i + t) % 2 == 0;
        const std::string url = expect ? "https://qorvastudio.vn/p/" + std::to_string(i)
                                       : "https://other.vn/" + std::to_string(i);
        if (p.test(url_input(url)).value_or(!expect) != expect) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
