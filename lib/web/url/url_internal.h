#pragma once
// Pieces shared by the URL parser's source files; not part of the public interface.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/result.h"
#include "lib/web/url/url.h"

namespace qorva::web::detail {

// Failure texts (the full list, with the conditions that produce each, is in url.cpp).
inline constexpr std::string_view kEmptyHost = "empty host";
inline constexpr std::string_view kInvalidIdn = "invalid international domain name";
inline constexpr std::string_view kInvalidPort = "invalid port number";
inline constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
inline constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";
inline constexpr std::string_view kInvalidDomainChar = "invalid domain character";
inline constexpr std::string_view kRelativeWithoutBase = "relative URL without a base";
inline constexpr std::string_view kTooLong = "URLs more than 4 GB are not supported";
inline constexpr std::string_view kOpaquePathBase = "relative URL against a base with an opaque path";
inline constexpr std::string_view kInvalidScheme = "invalid scheme";
inline constexpr std::string_view kInvalidCredentials = "invalid credentials";

// Inputs of this many bytes or more are refused before anything is read or allocated.
inline constexpr std::uint64_t kMaxInputBytes = std::uint64_t{1} << 32;
inline bool too_long(std::string_view s) { return static_cast<std::uint64_t>(s.size()) >= kMaxInputBytes; }

constexpr bool is_ascii_alpha(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
constexpr bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_hex(unsigned char c) {
  return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
constexpr bool is_ascii_alnum(unsigned char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
constexpr unsigned char ascii_lower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c | 0x20) : c;
}
constexpr int hex_value(unsigned char c) { return is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

// True if `c` (a byte of UTF-8) is in the percent-encode set; every byte >= 0x80 is.
bool in_encode_set(unsigned char c, PercentEncodeSet set);
// Appends "%XX" with upper-case hex digits.
void append_percent_byte(std::string& out, unsigned char c);

// Windows drive letters: an ASCII alpha followed by ':' or '|' (normalized: ':' only).
constexpr bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
constexpr bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}
constexpr bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Removes leading and trailing C0 controls and spaces (only when `trim`) and every tab and
// newline, and replaces ill-formed UTF-8 with U+FFFD. Returns a view of `input` when nothing
// changes, otherwise a view of `scratch`.
std::string_view preprocess_input(std::string_view input, bool trim, std::string& scratch);

// IPv4: the "ends in a number" check, the parser and the serializer.
bool ends_in_a_number(std::string_view host);
Result<std::uint32_t> parse_ipv4(std::string_view input);
void serialize_ipv4(std::string& out, std::uint32_t address);

// IPv6: parser and serializer (without the brackets).
using Ipv6Address = std::array<std::uint16_t, 8>;
Result<Ipv6Address> parse_ipv6(std::string_view input);
void serialize_ipv6(std::string& out, const Ipv6Address& address);

// Domain to ASCII writing into `out`; returns the failure text, if any.
std::optional<std::string_view> domain_to_ascii_into(std::string& out, std::string_view domain,
                                                     bool be_strict);

// The host parser writing the serialized host into `out` (cleared first).
std::optional<std::string_view> parse_host_into(std::string& out, std::string_view input, bool is_opaque);

// Runs the basic URL parser. `input` must already be preprocessed.
Result<OverrideOutcome> run_basic_parser(std::string_view input, const Url* base, Url& url,
                                         std::optional<UrlState> state_override);

}  // namespace qorva::web::detail
