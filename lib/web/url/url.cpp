// Entry points of the URL parser and input preprocessing.
//
// Failure texts and the conditions that produce them:
//   "empty host"                          a special URL (or one with credentials) has no host
//   "invalid international domain name"   UTS #46 processing of the host failed
//   "invalid port number"                 the port is not decimal digits or exceeds 65535
//   "invalid IPv4 address"                a host that ends in a number is not a valid IPv4 address
//   "invalid IPv6 address"                a bracketed host is not a valid IPv6 address
//   "invalid domain character"            the host holds a forbidden host or domain code point
//   "relative URL without a base"         no scheme and no base URL (includes the empty input)
//   "URLs more than 4 GB are not supported"  the input is 4 GiB or longer
// Further texts, for the remaining failures of the URL Standard's parser:
//   "relative URL against a base with an opaque path"  no scheme, and the base has an opaque
//                                         path (such as "mailto:x") and the input is not a
//                                         fragment
//   "invalid scheme"                      with a scheme state override only: the value is not a
//                                         scheme followed by ':'
//   "invalid credentials"                 with a host state override only: an empty host would
//                                         drop the URL's credentials or port

#include <cstdint>
#include <cstring>
#include <string>

#include "lib/base/utf8.h"
#include "lib/web/url/url_internal.h"

namespace qorva::web {
namespace detail {
namespace {

constexpr bool is_c0_or_space(unsigned char c) { return c <= 0x20; }
constexpr bool is_tab_or_newline(unsigned char c) { return c == '\t' || c == '\n' || c == '\r'; }

// Eight bytes at a time: true if any byte is a tab, LF, CR or >= 0x80.
bool has_tab_newline_or_non_ascii(std::string_view s) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHigh = 0x8080808080808080u;
  auto has_byte = [](std::uint64_t w, unsigned char b) {
    const std::uint64_t x = w ^ (kOnes * b);
    return ((x - kOnes) & ~x & kHigh) != 0;
  };
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if ((w & kHigh) != 0 || has_byte(w, '\t') || has_byte(w, '\n') || has_byte(w, '\r')) return true;
  }
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (is_tab_or_newline(c) || c >= 0x80) return true;
  }
  return false;
}

}  // namespace

std::string_view preprocess_input(std::string_view input, bool trim, std::string& scratch) {
  if (trim) {
    std::size_t begin = 0, end = input.size();
    while (begin < end && is_c0_or_space(static_cast<unsigned char>(input[begin]))) ++begin;
    while (end > begin && is_c0_or_space(static_cast<unsigned char>(input[end - 1]))) --end;
    input = input.substr(begin, end - begin);
  }
  const bool clean = !has_tab_newline_or_non_ascii(input);
  if (clean) return input;
  bool needs_copy = false;
  for (char ch : input) {
    if (is_tab_or_newline(static_cast<unsigned char>(ch))) {
      needs_copy = true;
      break;
    }
  }
  if (!needs_copy && is_valid_utf8(input)) return input;
  // Rebuild without tabs and newlines, replacing each maximal ill-formed subpart
  // with U+FFFD.
  scratch.clear();
  scratch.reserve(input.size());
  for (std::size_t i = 0; i < input.size();) {
    const auto c = static_cast<unsigned char>(input[i]);
    if (is_tab_or_newline(c)) {
      ++i;
      continue;
    }
    if (c < 0x80) {
      scratch.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    const Utf8Step step = utf8_step(input, i);
    if (step.valid) {
      scratch.append(input.substr(i, step.length));
    } else {
      scratch.append("\xEF\xBF\xBD");
    }
    i += step.length;
  }
  return scratch;
}

}  // namespace detail

Result<Url> parse_url(std::string_view input, const Url* base) {
  if (detail::too_long(input)) return fail(std::string(detail::kTooLong));
  std::string scratch;
  const std::string_view clean = detail::preprocess_input(input, true, scratch);
  Url url;
  if (auto r = detail::run_basic_parser(clean, base, url, std::nullopt); !r)
    return std::unexpected(std::move(r.error()));
  return url;
}

Result<Url> parse_url(std::string_view input, std::string_view base) {
  if (detail::too_long(input) || detail::too_long(base)) return fail(std::string(detail::kTooLong));
  auto base_url = parse_url(base, static_cast<const Url*>(nullptr));
  if (!base_url) return base_url;
  return parse_url(input, &*base_url);
}

Result<OverrideOutcome> parse_with_override(std::string_view input, Url& url, UrlState state_override) {
  if (detail::too_long(input)) return fail(std::string(detail::kTooLong));
  std::string scratch;
  const std::string_view clean = detail::preprocess_input(input, false, scratch);
  return detail::run_basic_parser(clean, nullptr, url, state_override);
}

}  // namespace qorva::web
