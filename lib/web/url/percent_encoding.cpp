// Percent-encode sets, percent-encoding and percent-decoding of UTF-8 bytes.

#include <array>
#include <cstdint>

#include "lib/web/url/url_internal.h"

namespace qorva::web {
namespace {

constexpr std::size_t kSetCount = 7;
using ByteTable = std::array<std::uint8_t, 256>;  // bit i set: byte is in set i

constexpr void add(ByteTable& t, PercentEncodeSet set, std::string_view bytes) {
  for (char c : bytes)
    t[static_cast<unsigned char>(c)] |= static_cast<std::uint8_t>(1u << static_cast<unsigned>(set));
}

// Each set includes the one before it, except that the fragment set and the query set both
// build directly on the C0 control set.
constexpr ByteTable make_tables() {
  ByteTable t{};
  for (unsigned c = 0; c < 256; ++c) {
    if (c < 0x20 || c > 0x7E) {
      for (std::size_t s = 0; s < kSetCount; ++s) t[c] |= static_cast<std::uint8_t>(1u << s);
    }
  }
  using S = PercentEncodeSet;
  add(t, S::Fragment, " \"<>`");
  constexpr std::string_view query = " \"#<>";
  for (S s : {S::Query, S::SpecialQuery, S::Path, S::Userinfo, S::Component}) add(t, s, query);
  add(t, S::SpecialQuery, "'");
  constexpr std::string_view path = "?^`{}";
  for (S s : {S::Path, S::Userinfo, S::Component}) add(t, s, path);
  constexpr std::string_view userinfo = "/:;=@[\\]|";
  for (S s : {S::Userinfo, S::Component}) add(t, s, userinfo);
  add(t, S::Component, "$%&+,");
  return t;
}

constexpr ByteTable kTables = make_tables();
constexpr char kHex[] = "0123456789ABCDEF";

}  // namespace

namespace detail {

bool in_encode_set(unsigned char c, PercentEncodeSet set) {
  return (kTables[c] >> static_cast<unsigned>(set)) & 1u;
}

void append_percent_byte(std::string& out, unsigned char c) {
  const char enc[3] = {'%', kHex[c >> 4], kHex[c & 0xF]};
  out.append(enc, 3);
}

}  // namespace detail

void percent_encode_append(std::string& out, std::string_view input, PercentEncodeSet set) {
  const auto bit = static_cast<unsigned>(set);
  std::size_t run = 0;  // start of the pending run of bytes that stay as they are
  for (std::size_t i = 0; i < input.size(); ++i) {
    const auto c = static_cast<unsigned char>(input[i]);
    if ((kTables[c] >> bit) & 1u) {
      out.append(input.data() + run, i - run);
      detail::append_percent_byte(out, c);
      run = i + 1;
    }
  }
  out.append(input.data() + run, input.size() - run);
}

std::string percent_decode(std::string_view input) {
  std::string out;
  if (detail::too_long(input)) return out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    const auto c = static_cast<unsigned char>(input[i]);
    if (c == '%' && i + 2 < input.size() && detail::is_ascii_hex(static_cast<unsigned char>(input[i + 1])) &&
        detail::is_ascii_hex(static_cast<unsigned char>(input[i + 2]))) {
      out.push_back(static_cast<char>(detail::hex_value(static_cast<unsigned char>(input[i + 1])) * 16 +
                                      detail::hex_value(static_cast<unsigned char>(input[i + 2]))));
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace qorva::web
