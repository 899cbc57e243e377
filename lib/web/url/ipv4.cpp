// IPv4 hosts: the "ends in a number" check, the IPv4 parser (decimal, octal and hex parts,
// one to four of them) and the dotted-decimal serializer.

#include <cstdint>

#include "lib/web/url/url_internal.h"

namespace qorva::web::detail {
namespace {

// Parses one part. Values above 2^32 saturate there: they fail either way, and the
// saturation keeps arbitrarily long digit strings from overflowing.
constexpr std::uint64_t kSaturated = std::uint64_t{1} << 33;

// The prefix picks the radix: "0x1f" is 31, "017" is 15, and "08" fails because 8 is no octal
// digit. A lone "0" stays decimal. A bare "0x" leaves no digits after the prefix and yields 0,
// whereas an empty part is refused.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char ch : input) {
    const auto c = static_cast<unsigned char>(ch);
    unsigned digit;
    if (radix == 16) {
      if (!is_ascii_hex(c)) return std::nullopt;
      digit = static_cast<unsigned>(hex_value(c));
    } else {
      if (!is_ascii_digit(c) || c - '0' >= static_cast<int>(radix)) return std::nullopt;
      digit = static_cast<unsigned>(c - '0');
    }
    value = value * radix + digit;
    // Clamping after every digit keeps the next multiplication below 2^38. The clamped value still
    // exceeds every limit parse_ipv4 tests, so an oversized part cannot pass.
    if (value > kSaturated) value = kSaturated;
  }
  return value;
}

}  // namespace

// Decides whether a host must be an IPv4 address. Only the last label counts, after dropping one
// trailing dot, so "a.1." qualifies and "1.a" does not.
bool ends_in_a_number(std::string_view host) {
  if (!host.empty() && host.back() == '.') {
    host.remove_suffix(1);
    if (host.empty()) return false;  // the only part was ""
  }
  const std::size_t dot = host.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  if (last.empty()) return false;
  bool all_digits = true;
  for (char c : last) all_digits = all_digits && is_ascii_digit(static_cast<unsigned char>(c));
  // True even for digits that are no valid number: "a.09" is sent to parse_ipv4 and fails there
  // instead of passing as a domain. The call below adds hex forms such as "0x1f".
  if (all_digits) return true;
  return parse_ipv4_number(last).has_value();
}

Result<std::uint32_t> parse_ipv4(std::string_view input) {
  std::uint64_t numbers[4];
  std::size_t count = 0;
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);  // one trailing dot is allowed
  while (true) {
    const std::size_t dot = input.find('.');
    const std::string_view part = input.substr(0, dot);
    // Checked before the store, so a fifth part never writes past `numbers`. Empty parts, as in
    // "1..2", fail in parse_ipv4_number.
    if (count == 4) return fail(std::string(kInvalidIpv4));
    const auto n = parse_ipv4_number(part);
    if (!n) return fail(std::string(kInvalidIpv4));
    numbers[count++] = *n;
    if (dot == std::string_view::npos) break;
    input.remove_prefix(dot + 1);
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return fail(std::string(kInvalidIpv4));
  }
  const std::uint64_t last = numbers[count - 1];
  // The last part fills all the bytes that the earlier ones leave: with one part the limit is
  // 2^32, with two 2^24, with four 256.
  if (last >= (std::uint64_t{1} << (8 * (5 - count)))) return fail(std::string(kInvalidIpv4));
  std::uint64_t address = last;
  // Earlier parts take the top bytes in order. For "192.168.257" the last part supplies 0x0101,
  // giving 192.168.1.1.
  for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

// Appends without clearing `out`, most significant byte first.
void serialize_ipv4(std::string& out, std::uint32_t address) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    const unsigned v = (address >> shift) & 0xFFu;
    if (v >= 100) out.push_back(static_cast<char>('0' + v / 100));
    // The test is on the whole value, not on the tens digit, so the middle zero of 105 is kept.
    if (v >= 10) out.push_back(static_cast<char>('0' + v / 10 % 10));
    out.push_back(static_cast<char>('0' + v % 10));
    if (shift != 0) out.push_back('.');
  }
}

}  // namespace qorva::web::detail
