#include "src/commands/quick_json.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lib/base/utf8.h"

namespace qorva::commands {
namespace {

using nlohmann::json;

// The bytes from `p` on that need no attention in a JSON string: printable ASCII other than '"'
// and '\\'. Sixteen bytes at a time where the machine has the vector instructions, else eight.
const char* plain_ascii_run(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  // As signed bytes, both the control bytes and every byte from 0x80 compare below a space.
  auto special = [&](__m128i v) {
    return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                        _mm_cmplt_epi8(v, space));
  };
  // This loop only learns whether one of the 64 bytes is special. On a hit it leaves `p` at the
  // start of the block, and the next loop finds the exact place.
  while (end - p >= 64) {
    const __m128i a = special(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    const __m128i b = special(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
    const __m128i c = special(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)));
    const __m128i d = special(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)));
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) != 0) break;
    p += 64;
  }
  while (end - p >= 16) {
    // Bit i of the mask stands for byte i, so the count of trailing zeros is the offset of the
    // first special byte. A quote in the fifth byte sets bit 4 and gives p + 4.
    const int mask = _mm_movemask_epi8(special(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#else
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  // A zero byte gets its high bit set, but the borrow from the subtraction can mark bytes above it
  // as well. The result therefore serves only as a yes or no for the word, and the byte loop below
  // finds the position.
  auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  while (end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    const std::uint64_t special = has_zero(word ^ (kOnes * '"')) | has_zero(word ^ (kOnes * '\\')) |
                                  ((word - kOnes * 0x20) & ~word & kHigh) | (word & kHigh);
    if (special != 0) break;
    p += 8;
  }
#endif
  // Handles the tail that is too short for a block and, in the eight-byte variant, also the word
  // in which the loop above stopped.
  while (p != end) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
    ++p;
  }
  return p;
}

class Reader {
 public:
  explicit Reader(std::string_view text, std::string_view kept_name = {})
      : at_(text.data()), end_(text.data() + text.size()), kept_name_(kept_name) {}

  bool at_end() const { return at_ == end_; }
  std::size_t consumed(std::string_view text) const { return static_cast<std::size_t>(at_ - text.data()); }

  // A JSON string at the reading position, as the general reader would read it; false when
  // declined (not a string, malformed, invalid UTF-8, a lone surrogate).
  bool string_value(std::string& out) {
    if (at_ == end_ || *at_ != '"') return false;
    return string(out);
  }
  const std::optional<StringMemberView>& kept() const { return kept_; }

  // An object of one plain string member, {"<name>":"<value>"} with no white space, at the
  // reading position: its views, the position moved past it. Else nullopt, the position kept.
  std::optional<StringMemberView> string_member() {
    if (end_ - at_ < 7 || at_[0] != '{' || at_[1] != '"') return std::nullopt;  // 7: {"":""}
    const char* name = at_ + 2;
    const char* name_end = plain_string_end(name);
    // Five bytes are the least that can follow from the name's closing quote on: that quote, a
    // colon, two quotes and a brace. The length test comes first so that the indexed reads stay
    // inside the text.
    if (name_end == nullptr || end_ - name_end < 5 || name_end[1] != ':' || name_end[2] != '"') {
      return std::nullopt;
    }
    const char* value = name_end + 3;
    const char* value_end = plain_string_end(value);
    if (value_end == nullptr || end_ - value_end < 2 || value_end[1] != '}') return std::nullopt;
    // For {"data":"hi"} the views are data and hi, and the position ends just after the brace.
    at_ = value_end + 2;
    return StringMemberView{std::string_view(name, name_end), std::string_view(value, value_end)};
  }

  // False when declined; `out` is then unspecified.
  bool document(json& out) {
    skip_space();
    // The document itself is depth 0, so a top-level object runs at depth 1, the only depth at
    // which object() looks for the kept name.
    if (!value(out, 0)) return false;
    skip_space();
    // Anything but white space after the value declines the text.
    return at_ == end_;
  }

  // The closing quote of the string whose text starts at `p`, if that text needs no unescaping
  // and is well-formed UTF-8 without control characters; else null.
  const char* plain_string_end(const char* p) const {
    for (;;) {
      p = plain_run(p);
      if (p == end_) return nullptr;
      const auto c = static_cast<unsigned char>(*p);
      if (c == '"') return p;
      if (c == '\\' || c < 0x20) return nullptr;
      // The plain run also stops at bytes from 0x80 on; a well-formed sequence is stepped over and
      // the scan goes on.
      const std::size_t length = utf8_sequence(p);
      if (length == 0) return nullptr;
      p += length;
    }
  }

 private:
  void skip_space() {
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - at_) < word.size() ||
        std::memcmp(at_, word.data(), word.size()) != 0) {
      return false;
    }
    at_ += word.size();
    return true;
  }

  bool value(json& out, int depth) {
    if (at_ == end_) return false;
    switch (*at_) {
      case '{': return object(out, depth + 1);
      case '[': return array(out, depth + 1);
      case '"': {
        std::string text;
        if (!string(text)) return false;
        out = std::move(text);
        return true;
      }
      // `out` is set before the word is checked, which is harmless because it has no meaning once
      // false is returned.
      case 't': out = true; return literal("true");
      case 'f': out = false; return literal("false");
      case 'n': out = nullptr; return literal("null");
      default: return number(out);
    }
  }

  bool object(json& out, int depth) {
    // The limit bounds the recursion through value(), object() and array().
    if (depth > kQuickJsonDepth) return false;
    ++at_;  // '{'
    out = json::object();
    skip_space();
    if (at_ != end_ && *at_ == '}') {
      ++at_;
      return true;
    }
    for (;;) {
      if (at_ == end_ || *at_ != '"') return false;
      std::string key;
      if (!string(key)) return false;
      skip_space();
      if (at_ == end_ || *at_ != ':') return false;
      ++at_;
      skip_space();
      // A repeated name keeps the last value, as the general reader does.
      if (depth == 1 && !kept_name_.empty() && key == kept_name_) {
        // With a repeated name this assignment also clears views kept earlier if the later value
        // is of another form, so `kept_` and `out` both follow the last one. On nullopt the
        // position has not moved, and value() can read the member normally.
        kept_ = string_member();
        if (kept_) {
          // The null holds the member's place, so a lookup by name still finds it.
          out[key] = nullptr;
        } else if (!value(out[key], depth)) {
          return false;
        }
      } else if (!value(out[key], depth)) {
        return false;
      }
      skip_space();
      if (at_ == end_) return false;
      if (*at_ == '}') {
        ++at_;
        return true;
      }
      if (*at_ != ',') return false;
      ++at_;
      skip_space();
    }
  }

  bool array(json& out, int depth) {
    if (depth > kQuickJsonDepth) return false;
    ++at_;  // '['
    out = json::array();
    skip_space();
    if (at_ != end_ && *at_ == ']') {
      ++at_;
      return true;
    }
    for (;;) {
      // The element is appended first and then filled in place, so a nested value is built where
      // it will stay. The reference from back() is not used after the next push_back.
      out.push_back(nullptr);
      if (!value(out.back(), depth)) return false;
      skip_space();
      if (at_ == end_) return false;
      if (*at_ == ']') {
        ++at_;
        return true;
      }
      if (*at_ != ',') return false;
      ++at_;
      skip_space();
    }
  }

  // A run of bytes that need no attention: printable ASCII other than '"' and '\\'.
  const char* plain_run(const char* p) const { return plain_ascii_run(p, end_); }

  // One well-formed UTF-8 sequence of two or more bytes at `p`; its length, or 0.
  std::size_t utf8_sequence(const char* p) const {
    const Utf8Step step = utf8_step(std::string_view(p, static_cast<std::size_t>(end_ - p)), 0);
    return step.valid && step.length > 1 ? step.length : 0;
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Reads exactly four hex digits, the first being the highest: "00e9" gives 0xE9. The position
  // moves only if all four are valid.
  bool hex4(unsigned& out) {
    if (end_ - at_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = hex_digit(at_[i]);
      if (d < 0) return false;
      out = out * 16 + static_cast<unsigned>(d);
    }
    at_ += 4;
    return true;
  }

  // Splits the code point into groups of six bits behind a lead byte that tells the length. U+20AC
  // becomes E2 82 AC.
  static void append_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  bool escape(std::string& out) {
    if (at_ == end_) return false;
    const char c = *at_++;
    switch (c) {
      case '"': out.push_back('"'); return true;
      case '\\': out.push_back('\\'); return true;
      case '/': out.push_back('/'); return true;
      case 'b': out.push_back('\b'); return true;
      case 'f': out.push_back('\f'); return true;
      case 'n': out.push_back('\n'); return true;
      case 'r': out.push_back('\r'); return true;
      case 't': out.push_back('\t'); return true;
      case 'u': break;
      default: return false;
    }
    unsigned cp = 0;
    if (!hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a lone low surrogate
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      unsigned low = 0;
      if (end_ - at_ < 2 || at_[0] != '\\' || at_[1] != 'u') return false;
      at_ += 2;
      if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      // Each half carries ten bits. For D83D and DE00 this is 0x10000 + 0xF400 + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, cp);
    return true;
  }

  bool string(std::string& out) {
    ++at_;  // '"'
    // One pass to find the end and check the text; the plain case is then one copy.
    const char* p = at_;
    bool escaped = false;
    for (;;) {
      p = plain_run(p);
      if (p == end_) return false;
      const auto c = static_cast<unsigned char>(*p);
      if (c == '"') break;
      if (c == '\\') {
        escaped = true;
        // Skipping the byte after the backslash keeps an escaped quote from ending the scan. A
        // backslash as the very last byte moves `p` to the end, and the next turn declines.
        p += (end_ - p >= 2) ? 2 : 1;  // the escape itself is checked when it is decoded
        continue;
      }
      if (c < 0x20) return false;
      const std::size_t length = utf8_sequence(p);
      if (length == 0) return false;
      p += length;
    }
    if (!escaped) {
      out.assign(at_, p);
      at_ = p + 1;
      return true;
    }
    // The raw length is enough, because no escape decodes to more bytes than it takes up in the
    // text.
    out.reserve(static_cast<std::size_t>(p - at_));
    // Copies the stretches between escapes whole and decodes each escape as it is met. `p` is
    // still the closing quote found by the first pass.
    while (at_ != p) {
      const char* run = at_;
      while (at_ != p && *at_ != '\\') ++at_;
      out.append(run, at_);
      if (at_ == p) break;
      ++at_;  // '\\'
      if (!escape(out)) return false;
    }
    // An escape may have run past the quote found above (`\"` read as the closing quote).
    if (at_ != p || at_ == end_ || *at_ != '"') return false;
    ++at_;
    return true;
  }

  bool number(json& out) {
    const char* start = at_;
    const char* p = at_;
    const bool negative = p != end_ && *p == '-';
    if (negative) ++p;
    if (p == end_) return false;
    // A leading zero stands alone: for 01 the number ends after the 0, and the leftover 1 makes
    // the caller decline.
    if (*p == '0') {
      ++p;
    } else if (*p >= '1' && *p <= '9') {
      while (p != end_ && *p >= '0' && *p <= '9') ++p;
    } else {
      return false;
    }
    bool integral = true;
    if (p != end_ && *p == '.') {
      integral = false;
      ++p;
      const char* digits = p;
      while (p != end_ && *p >= '0' && *p <= '9') ++p;
      // At least one digit must follow the point, so "1." is declined; the exponent has the same
      // rule.
      if (p == digits) return false;
    }
    if (p != end_ && (*p == 'e' || *p == 'E')) {
      integral = false;
      ++p;
      if (p != end_ && (*p == '+' || *p == '-')) ++p;
      const char* digits = p;
      while (p != end_ && *p >= '0' && *p <= '9') ++p;
      if (p == digits) return false;
    }
    at_ = p;
    // Negative integers are stored as signed and the others as unsigned. One that does not fit in
    // 64 bits, such as 18446744073709551616, is declined rather than rounded.
    if (integral && negative) {
      std::int64_t n = 0;
      auto [end, ec] = std::from_chars(start, p, n);
      if (ec != std::errc{} || end != p) return false;
      out = n;
    } else if (integral) {
      std::uint64_t n = 0;
      auto [end, ec] = std::from_chars(start, p, n);
      if (ec != std::errc{} || end != p) return false;
      out = n;
    } else {
      double d = 0;
      auto [end, ec] = std::from_chars(start, p, d);
      // A value outside the range of a double, such as 1e999, is reported by from_chars as an
      // error and declined.
      if (ec != std::errc{} || end != p) return false;
      out = d;
    }
    return true;
  }

  const char* at_;
  const char* end_;
  std::string_view kept_name_;  // a member of the top-level object to keep as views, if any
  std::optional<StringMemberView> kept_;
};

}  // namespace

std::optional<StringMemberView> quick_string_member(std::string_view text) {
  Reader reader(text);
  auto member = reader.string_member();
  // The member must be the whole text; even a trailing space declines it.
  if (!member || !reader.at_end()) return std::nullopt;
  return member;
}

std::optional<QuickEnvelope> quick_envelope(std::string_view text, std::string_view kept_name) {
  QuickEnvelope read;
  Reader reader(text, kept_name);
  if (!reader.document(read.value)) return std::nullopt;
  // The views point into `text`, not into the returned value, so the caller has to keep that text
  // alive while using them.
  read.kept = reader.kept();
  return read;
}

std::optional<std::size_t> quick_string_prefix(std::string_view text, std::string& out) {
  Reader reader(text);
  if (!reader.string_value(out)) return std::nullopt;
  return reader.consumed(text);
}

std::optional<json> quick_json(std::string_view text) {
  json out;
  if (!Reader(text).document(out)) return std::nullopt;
  return out;
}

json read_json(std::string_view text) {
  if (auto value = quick_json(text)) return std::move(*value);
  // The general reader takes a U+0000 byte for the end of its input, so a text cut there could
  // read as a shorter, valid one. No JSON text holds that byte unescaped.
  if (const auto at = text.find('\0'); at != std::string_view::npos) {
    throw json::parse_error::create(101, at + 1, "syntax error while parsing value - unescaped U+0000",
                                    nullptr);
  }
  return json::parse(text);
}

}  // namespace qorva::commands
