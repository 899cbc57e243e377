// IPv6 hosts: the parser (with "::" compression and an embedded IPv4 tail) and the
// serializer (lower-case hex, longest run of two or more zero pieces compressed).

#include <utility>

#include "lib/web/url/url_internal.h"

namespace qorva::web::detail {

// Takes the text without brackets. `piece` is the next slot to fill and `compress` the slot just
// after the "::". The address must start zeroed, because skipped pieces are never written and the
// IPv4 tail builds on the old value.
Result<Ipv6Address> parse_ipv6(std::string_view input) {
  Ipv6Address address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const std::size_t n = input.size();
  // Reading past the end gives -1, which no byte can equal, so an embedded NUL is not mistaken for
  // the end.
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };
  auto failure = [] { return fail(std::string(kInvalidIpv6)); };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return failure();
    p += 2;
    // The "::" itself uses up one piece, so it stands for at least one zero piece.
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return failure();
    if (at(p) == ':') {
      // A second "::" would make the lengths of both gaps ambiguous.
      if (compress) return failure();
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && at(p) != -1 && is_ascii_hex(static_cast<unsigned char>(at(p)))) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<unsigned char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return failure();
      // The digits just read as hex belong to the first decimal number, so step back and read them
      // again. The tail needs two pieces, hence no start beyond piece 6.
      p -= length;
      if (piece > 6) return failure();
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return failure();
          }
        }
        if (at(p) == -1 || !is_ascii_digit(static_cast<unsigned char>(at(p)))) return failure();
        while (at(p) != -1 && is_ascii_digit(static_cast<unsigned char>(at(p)))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return failure();  // no leading zeros
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          // Checking after each digit also keeps a long digit string from overflowing.
          if (ipv4_piece > 255) return failure();
          ++p;
        }
        // Two numbers share one piece: 192 then 168 gives 0xC0A8. `piece` therefore advances only
        // after the second and the fourth.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return failure();
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end, as in "1:", is refused. In "1::" another colon follows, and the
      // next round records it as the compression. A fifth hex digit ends up in the branch below.
      if (at(p) == -1) return failure();
    } else if (at(p) != -1) {
      return failure();
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  // Moves the pieces read after "::" to the end, last one first, leaving zeros in the gap. For
  // "1::2", `piece` is 3 and `compress` 2, so one swap exchanges slots 2 and 7.
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return failure();
  }
  return address;
}

void serialize_ipv6(std::string& out, const Ipv6Address& address) {
  // The first longest run of zero pieces, if it is at least two long.
  std::size_t best_start = 8, best_len = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    // Strictly greater, so the earlier of two equal runs wins; starting from length 1 leaves a
    // lone zero piece uncompressed.
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      // After an earlier piece its own colon is already written, so one more completes the "::";
      // at the start both are needed.
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    const unsigned v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (v >> shift) & 0xF;
      // Skips leading zeros but always writes the last digit: 0x00a0 gives "a0" and 0 gives "0".
      if (digit != 0 || started || shift == 0) {
        out.push_back(kHex[digit]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
}

}  // namespace qorva::web::detail
