// Input: a URL, optionally followed by a NUL byte and a base URL. The URL is parsed without
// a base, against the given base and against fixed special, non-special and file bases.
// Whatever parses must serialize to an href that parses back to the same href, and every
// setter must leave a record whose href round-trips as well.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/web/url/url.h"

namespace {

using namespace qorva::web;

void check_round_trip(const Url& url) {
  const std::string href = url.href();
  auto again = parse_url(href);
  if (!again || again->href() != href) __builtin_trap();
  // The getters must not fail on any record the parser produces.
  (void)url.origin();
  (void)url.host_and_port();
  (void)url.search();
  (void)url.hash();
}

void check(const qorva::Result<Url>& parsed) {
  if (parsed) {
    check_round_trip(*parsed);
  } else if (parsed.error().message.empty()) {
    __builtin_trap();  // every failure carries a text
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view text = input.substr(0, nul);

  check(parse_url(text));
  if (nul != std::string_view::npos) check(parse_url(text, input.substr(nul + 1)));
  for (std::string_view base : {"https://user:pass@example.com:8080/a/b/c?q#f", "foo://host/dir/file?x",
                                "file:///C:/dir/file", "sc:opaque?q"}) {
    check(parse_url(text, base));
  }

  static void (*const setters[])(Url&, std::string_view) = {
      &set_href,     &set_protocol, &set_username, &set_password, &set_host,
      &set_hostname, &set_port,     &set_pathname, &set_search,   &set_hash};
  for (std::string_view start : {"https://user@example.com:81/p?q#f", "foo://h/p", "file:///x", "sc:o"}) {
    for (auto setter : setters) {
      auto url = parse_url(start);
      if (!url) __builtin_trap();
      setter(*url, text);
      check_round_trip(*url);
    }
  }
  (void)domain_to_ascii(text, true);
  return 0;
}
