// URL Pattern fuzz target: the input is "<constructor string>\n<URL>"; the pattern is built
// (with a fixed base URL, so relative constructor strings compile too) and tested against the
// URL; then the first line is also compiled as an init's pathname and matched against the second. Nothing may
// crash, read out of bounds or run away: regexp backtracking is bounded by the PCRE2 limits, a match that
// reaches them is a no-match.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/web/urlpattern/url_pattern.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = all.find('\n');
  const std::string_view pattern_text = all.substr(0, newline);
  const std::string_view url =
      newline == std::string_view::npos ? std::string_view() : all.substr(newline + 1);

  for (const bool ignore_case : {false, true}) {
    auto pattern = qorva::web::UrlPattern::create(pattern_text, "https://example.com/base/",
                                                  {.ignore_case = ignore_case});
    if (!pattern) continue;
    qorva::web::UrlPatternInput input;
    input.url = std::string(url);
    auto exec = pattern->exec(input);
    auto test = pattern->test(input);
    // test() is exec() without the groups: they must agree.
    if (exec.has_value() != test.has_value() || (exec && *test != exec->has_value())) __builtin_trap();
    (void)pattern->pathname();
  }
  // The same text as the pathname (and, for a non-special scheme, opaque path) of an init,
  // matched against the second line as an init pathname.
  for (const char* protocol : {"https", "data"}) {
    qorva::web::UrlPatternInit init;
    init.protocol = protocol;
    init.pathname = std::string(pattern_text);
    auto pattern = qorva::web::UrlPattern::create(init);
    if (!pattern) continue;
    qorva::web::UrlPatternInit target;
    target.protocol = protocol;
    target.pathname = std::string(url);
    qorva::web::UrlPatternInput input;
    input.init = target;
    (void)pattern->exec(input);
  }
  // The constructor-string parser alone, without a base URL.
  (void)qorva::web::parse_constructor_string(pattern_text);
  return 0;
}
