// The host parser: IPv6 literals, opaque hosts of non-special URLs, and domains (with
// percent-decoding, domain to ASCII and IPv4 detection) for special URLs.

#include "lib/base/utf8.h"
#include "lib/web/url/url_internal.h"

namespace qorva::web {
namespace detail {
namespace {

// A '%' passes here although the domain check in idna.cpp refuses it, so opaque hosts may hold
// percent signs, which are not decoded.
constexpr bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
  }
}

// The whole input is checked before the first append, so a refused host leaves nothing of itself
// in `out`.
std::optional<std::string_view> parse_opaque_host(std::string& out, std::string_view input) {
  for (char c : input) {
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return kInvalidDomainChar;
  }
  percent_encode_append(out, input, PercentEncodeSet::C0Control);
  return std::nullopt;
}

}  // namespace

// Returns no value on success and the failure text otherwise; after a failure `out` may hold
// leftovers and must not be used. Brackets are tested before `is_opaque`, so IPv6 literals parse
// alike for both kinds of URL.
std::optional<std::string_view> parse_host_into(std::string& out, std::string_view input, bool is_opaque) {
  out.clear();
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return kInvalidIpv6;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return kInvalidIpv6;
    out.push_back('[');
    serialize_ipv6(out, *address);
    out.push_back(']');
    return std::nullopt;
  }
  // This must precede the empty check: an empty opaque host succeeds with empty output, while an
  // empty domain fails.
  if (is_opaque) return parse_opaque_host(out, input);
  if (input.empty()) return kEmptyHost;

  std::string decoded_storage;
  std::string_view domain = input;
  if (input.find('%') != std::string_view::npos) {
    decoded_storage = percent_decode(input);
    // Ill-formed UTF-8 would decode to U+FFFD, which domain to ASCII always refuses.
    if (!is_valid_utf8(decoded_storage)) return kInvalidIdn;
    // `domain` now views `decoded_storage`, which is therefore declared outside this block.
    domain = decoded_storage;
  }
  if (auto error = domain_to_ascii_into(out, domain, false)) return error;
  if (ends_in_a_number(out)) {
    auto address = parse_ipv4(out);
    if (!address) return kInvalidIpv4;
    out.clear();
    serialize_ipv4(out, *address);
  }
  return std::nullopt;
}

}  // namespace detail

Result<std::string> parse_host(std::string_view input, bool is_opaque) {
  // parse_host_into does no length check of its own, so it is done here first.
  if (detail::too_long(input)) return fail(std::string(detail::kTooLong));
  std::string out;
  if (auto error = detail::parse_host_into(out, input, is_opaque)) return fail(std::string(*error));
  return out;
}

}  // namespace qorva::web
