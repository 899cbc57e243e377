// Failure texts, input cleanup, serialization details and the state-override interface.

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <string>
#include <vector>

#include "lib/web/url/url.h"

namespace qorva::web {
namespace {

// Checks the URL parser, its setters, the state-override entry point and the encoding helpers by
// comparing exact output text. Table-driven tests loop over input and expected pairs, asserting
// that a result holds a value or an error before looking inside it. The override and setter tests
// instead push one URL object through successive edits, so each step depends on what the earlier
// ones left behind. The HugeInput fixture supplies views over memory that cannot be read, which
// turns a length check made too late into a crash.
struct ErrorCase {
  std::string input;
  std::string message;
};

TEST(UrlErrors, EachFailureCarriesItsText) {
  const std::vector<ErrorCase> cases = {
      {"https://", "empty host"},
      {"http://user:pass@/path", "empty host"},
      {"https://:443/", "empty host"},
      {"https://xn--a.\xC3\x9F/", "invalid international domain name"},
      {"https://\xE2\x80\x8D.example/", "invalid international domain name"},  // joiner
      {"https://%F0/", "invalid international domain name"},                   // bad UTF-8 once decoded
      {"https://example.com:65536/", "invalid port number"},
      {"https://example.com:8o/", "invalid port number"},
      {"https://example.com:-1/", "invalid port number"},
      {"https://1.2.3.256/", "invalid IPv4 address"},
      {"https://0x100000000/", "invalid IPv4 address"},
      {"https://1.2.3.4.5/", "invalid IPv4 address"},
      {"https://[::1/", "invalid IPv6 address"},
      {"https://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
      {"https://[::1.2.3.04]/", "invalid IPv6 address"},
      {"https://exa mple.com/", "invalid domain character"},
      {"https://a%3Cb/", "invalid domain character"},  // forbidden once decoded
      {"foo://a<b/", "invalid domain character"},      // opaque host
      {"", "relative URL without a base"},
      {"   \t\n", "relative URL without a base"},
      {"example.com/path", "relative URL without a base"},
      {"//example.com", "relative URL without a base"},
  };
  for (const ErrorCase& c : cases) {
    auto url = parse_url(c.input);
    // The streamed href() is evaluated only when the assertion fails, which is exactly when url
    // holds a value to print.
    ASSERT_FALSE(url) << "\"" << c.input << "\" parsed to " << url->href();
    EXPECT_EQ(url.error().message, c.message) << "input \"" << c.input << "\"";
  }
}

// The same opaque-path base is tried with two references: "x" needs a path to resolve against and
// fails, while "#top" only replaces the fragment.
TEST(UrlErrors, BaseWithOpaquePathAndBadBase) {
  auto url = parse_url("x", "mailto:someone");
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error().message, "relative URL against a base with an opaque path");
  // A fragment alone is still fine against such a base.
  auto fragment = parse_url("#top", "mailto:someone");
  ASSERT_TRUE(fragment) << fragment.error().message;
  EXPECT_EQ(fragment->href(), "mailto:someone#top");
  // The base's own failure is what the two-string form returns.
  auto bad_base = parse_url("/x", "https://example.com:99999/");
  // 99999 exceeds the largest port, 65535. The reference "/x" would resolve against a valid base,
  // so the error can only come from the base.
  ASSERT_FALSE(bad_base);
  EXPECT_EQ(bad_base.error().message, "invalid port number");
}

// A 4 GiB region reserved but never readable: any read of it would crash the test.
class HugeInput : public testing::Test {
 protected:
  // This is 4294967297 bytes, one more than 32 bits can count to, so the shift needs a 64-bit
  // std::size_t.
  static constexpr std::size_t kSize = (std::size_t{1} << 32) + 1;
  void SetUp() override {
    // PROT_NONE makes any access fault, and MAP_NORESERVE asks for no swap to back the range, so
    // only address space is used.
    region_ = mmap(nullptr, kSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (region_ == MAP_FAILED) GTEST_SKIP() << "cannot reserve 4 GiB of address space here";
  }
  void TearDown() override {
    // GoogleTest still calls TearDown after a skip in SetUp, so a mapping that failed must not be
    // passed to munmap.
    if (region_ != MAP_FAILED) munmap(region_, kSize);
  }
  // The length is given explicitly, so building the view does not scan for a terminator. The view
  // is valid only until TearDown unmaps the region.
  std::string_view huge(std::size_t size = kSize) const { return {static_cast<const char*>(region_), size}; }
  void* region_ = MAP_FAILED;
};

TEST_F(HugeInput, RefusedUpFrontWithoutReading) {
  const std::string text = "URLs more than 4 GB are not supported";
  // kSize - 1 is exactly 2^32, which pins the limit as inclusive: a length of 4294967296 is
  // already refused.
  for (std::size_t size : {kSize, kSize - 1}) {  // 4 GiB + 1 and exactly 4 GiB
    auto parsed = parse_url(huge(size));
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message, text);
  }
  auto with_base = parse_url(huge(), "https://example.com/");
  ASSERT_FALSE(with_base);
  EXPECT_EQ(with_base.error().message, text);
  // The oversized text is now the base, since both arguments need the length check before either
  // is read.
  auto huge_base = parse_url("/x", huge());
  ASSERT_FALSE(huge_base);
  EXPECT_EQ(huge_base.error().message, text);
  EXPECT_EQ(domain_to_ascii(huge()).error().message, text);
  EXPECT_EQ(parse_host(huge(), false).error().message, text);

  auto url = parse_url("https://example.com/a?b#c");
  ASSERT_TRUE(url);
  // The copy takes all the edits while *url keeps the original value for the final comparison.
  auto copy = *url;
  EXPECT_EQ(parse_with_override(huge(), copy, UrlState::Path).error().message, text);
  // The loop deduces one pointer type from the braced list, so all ten setters must share a
  // signature; one that differs would stop this from compiling.
  for (auto setter : {&set_href, &set_protocol, &set_username, &set_password, &set_host, &set_hostname,
                      &set_port, &set_pathname, &set_search, &set_hash}) {
    setter(copy, huge());
  }
  // The loop takes nothing back from the setters, so a refusal shows only as an unchanged href.
  EXPECT_EQ(copy.href(), url->href());
}

TEST(UrlInput, CleanupBeforeParsing) {
  struct Case {
    std::string input, href;
  };
  const std::vector<Case> cases = {
      {"  \x01https://example.com/ \x1F", "https://example.com/"},          // C0 and spaces trimmed
      {"ht\ttp://exa\nmple.com/p\ra\tth", "http://example.com/path"},       // tabs and newlines removed
      {"https://h/\xFF", "https://h/%EF%BF%BD"},                            // ill-formed byte: U+FFFD
      {"https://h/\xE2\x82x", "https://h/%EF%BF%BDx"},                      // truncated sequence: one U+FFFD
      {"https://h/\xED\xA0\x80", "https://h/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},  // surrogate: one per byte
      {"https://h/\xC3\xA9", "https://h/%C3%A9"},                           // well-formed stays as it is
  };
  for (const Case& c : cases) {
    auto url = parse_url(c.input);
    ASSERT_TRUE(url) << c.input << ": " << url.error().message;
    EXPECT_EQ(url->href(), c.href);
  }
}

TEST(UrlSerialization, PercentEncodingDependsOnTheComponent) {
  // Braces and spaces recur across the components, so differences in the output come from each
  // component's own encode set rather than from the input.
  auto url = parse_url("https://u{s}:p w@h/{a} b|c^?{q} 'x'#{f} `");
  ASSERT_TRUE(url) << url.error().message;
  EXPECT_EQ(url->username, "u%7Bs%7D");
  EXPECT_EQ(url->password, "p%20w");
  EXPECT_EQ(url->pathname(), "/%7Ba%7D%20b|c%5E");  // braces encoded in the path
  EXPECT_EQ(url->search(), "?{q}%20%27x%27");  // braces stay in the query; ' is encoded in special queries
  EXPECT_EQ(url->hash(), "#{f}%20%60");
  auto opaque = parse_url("foo:?'x'");
  ASSERT_TRUE(opaque);
  EXPECT_EQ(opaque->search(), "?'x'");  // not in a non-special query
}

TEST(UrlSerialization, HostsAndPorts) {
  struct Case {
    std::string input, host, origin;
  };
  // In "0x7f.1" the first part is the top byte, 127, and the last fills the other 24 bits, giving
  // 127.0.0.1. Port 0080 reads as 80, the http default, while 443 stays on ws because its default
  // is 80. The literal after \xBC is split because the following "c" is a hex digit and would be
  // taken into the escape.
  const std::vector<Case> cases = {
      {"https://EXAMPLE.com:443/", "example.com", "https://example.com"},  // default port dropped
      {"http://example.com:0080/", "example.com", "http://example.com"},
      {"ws://h:443/", "h:443", "ws://h:443"},
      {"https://0x7f.1/", "127.0.0.1", "https://127.0.0.1"},
      {"https://4294967295/", "255.255.255.255", "https://255.255.255.255"},
      {"https://[0:0:0:0:0:0:0:1]:8080/", "[::1]:8080", "https://[::1]:8080"},
      {"https://[1:0:0:2:0:0:0:3]/", "[1:0:0:2::3]", "https://[1:0:0:2::3]"},  // longest zero run
      {"https://[::ffff:192.168.0.1]/", "[::ffff:c0a8:1]", "https://[::ffff:c0a8:1]"},
      {"https://b\xC3\xBC"
       "cher.example/",
       "xn--bcher-kva.example", "https://xn--bcher-kva.example"},
      {"https://%65xample.com/", "example.com", "https://example.com"},
      {"file://localhost/etc", "", "null"},
      {"foo://Ex%41mple/", "Ex%41mple", "null"},  // opaque hosts keep case and escapes
  };
  for (const Case& c : cases) {
    auto url = parse_url(c.input);
    ASSERT_TRUE(url) << c.input << ": " << url.error().message;
    EXPECT_EQ(url->host_and_port(), c.host) << c.input;
    EXPECT_EQ(url->origin(), c.origin) << c.input;
  }
}

TEST(UrlStateOverride, OutcomesForSchemeChanges) {
  // Port 443 is not the http default, so it is kept here; it becomes the default once the scheme
  // changes to https below.
  auto url = parse_url("http://example.com:443/");
  ASSERT_TRUE(url);
  // Special to non-special is refused and reported as no change.
  auto refused = parse_with_override("foo:", *url, UrlState::SchemeStart);
  ASSERT_TRUE(refused);
  // A refused scheme change is a successful result holding Unchanged, whereas malformed input such
  // as "1http:" is an error. Callers have to tell the two apart.
  EXPECT_EQ(*refused, OverrideOutcome::Unchanged);
  EXPECT_EQ(url->scheme, "http");
  // Special to special drops a port that becomes the default one.
  auto changed = parse_with_override("https:", *url, UrlState::SchemeStart);
  ASSERT_TRUE(changed);
  EXPECT_EQ(*changed, OverrideOutcome::Changed);
  EXPECT_EQ(url->href(), "https://example.com/");
  // Not a scheme at all.
  auto bad = parse_with_override("1http:", *url, UrlState::SchemeStart);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "invalid scheme");
}

TEST(UrlStateOverride, HostPortAndPathStates) {
  auto url = parse_url("https://example.com/a");
  ASSERT_TRUE(url);
  auto hostname = parse_with_override("other.org:81", *url, UrlState::Hostname);
  EXPECT_FALSE(hostname);  // a port cannot come through the hostname
  // The failed override must leave the host as it was, with no partial write of "other.org".
  EXPECT_EQ(url->host_and_port(), "example.com");
  ASSERT_TRUE(parse_with_override("Other.ORG:81", *url, UrlState::Host));
  EXPECT_EQ(url->host_and_port(), "other.org:81");
  auto port = parse_with_override("99999", *url, UrlState::Port);
  ASSERT_FALSE(port);
  EXPECT_EQ(port.error().message, "invalid port number");
  // 99999 is out of range, so the port set by the Host step, 81, has to survive.
  EXPECT_EQ(url->port_text(), "81");
  ASSERT_TRUE(parse_with_override("8080/trailing", *url, UrlState::Port));  // stops at the first non-digit
  EXPECT_EQ(url->port_text(), "8080");
  // As in the URL Standard's pathname setter, the path is emptied first. Path parsing appends
  // segments, so the old "a" would otherwise stay in front of the new ones.
  url->path.clear();
  // "x" is added, ".." removes it again, and "y?#" remains as one segment, encoded to "/y%3F%23".
  ASSERT_TRUE(parse_with_override("/x/../y?#", *url, UrlState::PathStart));
  EXPECT_EQ(url->pathname(), "/y%3F%23");  // with an override, ? and # belong to the path
}

TEST(UrlSetters, DoNotTrimAndIgnoreFailures) {
  auto url = parse_url("https://example.com/");
  ASSERT_TRUE(url);
  // parse_url would trim these spaces at the ends of its input; the setter encodes both and
  // supplies the missing leading slash.
  set_pathname(*url, " a ");
  EXPECT_EQ(url->pathname(), "/%20a%20");
  // The text has no scheme and there is no base to resolve it against, so parsing fails and the
  // URL keeps its value.
  set_href(*url, "not a url");
  EXPECT_EQ(url->href(), "https://example.com/%20a%20");
  set_port(*url, "x");
  EXPECT_EQ(url->port_text(), "");
  set_search(*url, "?a=b c");
  EXPECT_EQ(url->search(), "?a=b%20c");
  // A lone "#" leaves a fragment that is present but empty, so href ends in "#" instead of
  // dropping it.
  set_hash(*url, "#");
  EXPECT_EQ(url->href(), "https://example.com/%20a%20?a=b%20c#");
}

TEST(UrlHelpers, PercentEncodeSetsAndDecoding) {
  struct Case {
    PercentEncodeSet set;
    std::string encoded;
  };
  // The input mixes characters on which the sets disagree with 0x7F and a two-byte character,
  // which all of them encode.
  const std::string input = " \"#<>?`{}/:;=@[\\]^|$%&+,'!~\x7F\xC3\xA9";
  const std::vector<Case> cases = {
      {PercentEncodeSet::C0Control, " \"#<>?`{}/:;=@[\\]^|$%&+,'!~%7F%C3%A9"},
      {PercentEncodeSet::Fragment, "%20%22#%3C%3E?%60{}/:;=@[\\]^|$%&+,'!~%7F%C3%A9"},
      {PercentEncodeSet::Query, "%20%22%23%3C%3E?`{}/:;=@[\\]^|$%&+,'!~%7F%C3%A9"},
      {PercentEncodeSet::SpecialQuery, "%20%22%23%3C%3E?`{}/:;=@[\\]^|$%&+,%27!~%7F%C3%A9"},
      {PercentEncodeSet::Path, "%20%22%23%3C%3E%3F%60%7B%7D/:;=@[\\]%5E|$%&+,'!~%7F%C3%A9"},
      {PercentEncodeSet::Userinfo,
       "%20%22%23%3C%3E%3F%60%7B%7D%2F%3A%3B%3D%40%5B%5C%5D%5E%7C$%&+,'!~%7F%C3%A9"},
      {PercentEncodeSet::Component,
       "%20%22%23%3C%3E%3F%60%7B%7D%2F%3A%3B%3D%40%5B%5C%5D%5E%7C%24%25%26%2B%2C'!~%7F%C3%A9"},
  };
  for (const Case& c : cases) {
    // The prefix shows that percent_encode_append adds to the string and leaves existing content
    // untouched.
    std::string out = "keep:";
    percent_encode_append(out, input, c.set);
    EXPECT_EQ(out, "keep:" + c.encoded) << "set " << static_cast<int>(c.set);
    // Decoding restores the input even though only Component encodes "%": the raw "%" is followed
    // by "&", so it does not form an escape.
    EXPECT_EQ(percent_decode(c.encoded), input) << "set " << static_cast<int>(c.set);
  }
  // "%zz" and "%4%" lack two hex digits and the last "%" has none, so they pass through; only
  // "%41" becomes "A".
  EXPECT_EQ(percent_decode("%zz%41%4%"), "%zzA%4%");
  // The explicit length of 2 is needed because the expected text starts with a NUL, where a plain
  // C string would end.
  EXPECT_EQ(percent_decode("%00%ff"), std::string("\0\xFF", 2));
}

TEST(UrlHelpers, DomainToAsciiStrictness) {
  struct Case {
    std::string domain;
    bool lenient_ok, strict_ok;
  };
  const std::vector<Case> cases = {
      {"example.com", true, true},
      {"-x.example", true, false},                   // hyphen rules are strict only
      {std::string(64, 'a') + ".com", true, false},  // label length likewise
      {"a_b.example", true, false},                  // STD3 rules likewise
      {"xn--a.example", true, false},                // bad Punycode: ASCII fallback
      {"caf\xC3\xA9.example", true, true},
      {"a..b", true, false},  // empty label
  };
  for (const Case& c : cases) {
    EXPECT_EQ(domain_to_ascii(c.domain, false).has_value(), c.lenient_ok) << c.domain;
    EXPECT_EQ(domain_to_ascii(c.domain, true).has_value(), c.strict_ok) << c.domain;
  }
  EXPECT_EQ(domain_to_ascii("ExAmple.COM").value_or(""), "example.com");
  EXPECT_EQ(domain_to_ascii("caf\xC3\xA9.example").value_or(""), "xn--caf-dma.example");
  // The literal is split because "b" is a hex digit: "\x01b" would be the single byte 0x1B rather
  // than 0x01 followed by "b".
  EXPECT_EQ(domain_to_ascii("a\x01"
                            "b")
                .error()
                .message,
            "invalid domain character");
}

TEST(UrlHelpers, DomainToAsciiOutputLongerThanItsInput) {
  // U+2177 SMALL ROMAN NUMERAL EIGHT maps to "viii": 3 bytes in, 4 out, so the result
  // outgrows the first output buffer ICU is given.
  std::string domain, expected;
  // 200 repetitions make 600 input bytes and 800 output bytes; the suffix adds 8 to each, for 608
  // in and 808 out.
  for (int i = 0; i < 200; ++i) {
    domain += "\xE2\x85\xB7";
    expected += "viii";
  }
  domain += ".example";
  expected += ".example";
  // The mapped label is 800 characters long, far over the 63 a DNS label may have, so this also
  // relies on the default being lenient.
  auto ascii = domain_to_ascii(domain);
  ASSERT_TRUE(ascii) << ascii.error().message;
  EXPECT_EQ(*ascii, expected);
}

TEST(UrlHelpers, SchemesAndDefaultPorts) {
  for (auto [scheme, port] : std::vector<std::pair<std::string, int>>{
           {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}, {"ftp", 21}, {"file", -1}}) {
    EXPECT_TRUE(is_special_scheme(scheme)) << scheme;
    // -1 stands for "no default port", which lets file, special but without a port, share the
    // table.
    EXPECT_EQ(default_port(scheme).has_value() ? *default_port(scheme) : -1, port) << scheme;
  }
  // "HTTP" shows that the lookup is case-sensitive, so schemes must be lowercased beforehand.
  // "httpss" and the empty string catch a lookup that compares only a prefix.
  for (std::string scheme : {"HTTP", "gopher", "blob", "data", "", "httpss"}) {
    EXPECT_FALSE(is_special_scheme(scheme)) << scheme;
    EXPECT_FALSE(default_port(scheme)) << scheme;
  }
}

}  // namespace
}  // namespace qorva::web
