// Strict Semantic Versioning 2.0.0 parser and comparisons.
//
// Grammar (SemVer 2.0.0 BNF): MAJOR "." MINOR "." PATCH ["-" pre-release] ["+" build], where the
// three numbers and all-digit pre-release identifiers have no leading zeros, identifiers are
// non-empty runs of [0-9A-Za-z-], and build identifiers may have leading zeros. Numbers are kept
// as digit text, so any length parses and compares exactly.

#include "lib/semver/semver.h"

#include <algorithm>
#include <cstdio>

namespace qorva::semver {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}
bool all_digits(std::string_view s) { return std::ranges::all_of(s, is_digit); }

// The character as it appears in messages: itself when printable ASCII, else \xNN.
std::string show_char(char c) {
  auto u = static_cast<unsigned char>(c);
  if (u >= 0x20 && u < 0x7F) return std::string(1, c);
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\x%02x", u);
  return buf;
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<Version> run() {
    if (text_.empty()) return fail("empty version string");
    Version v;
    const char* names[] = {"major", "minor", "patch"};
    std::string* parts[] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
      if (i > 0) {
        if (auto r = expect('.', names[i]); !r) return std::unexpected(r.error());
      }
      auto n = number(names[i]);
      if (!n) return std::unexpected(n.error());
      *parts[i] = std::move(*n);
    }
    if (peek('-')) {
      ++pos_;
      auto ids = identifiers(true);
      if (!ids) return std::unexpected(ids.error());
      v.prerelease = std::move(*ids);
    }
    if (peek('+')) {
      ++pos_;
      auto ids = identifiers(false);
      if (!ids) return std::unexpected(ids.error());
      v.build = std::move(*ids);
    }
    if (pos_ < text_.size()) return unexpected();
    return v;
  }

 private:
  bool peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

  std::unexpected<Error> unexpected() const {
    return fail("unexpected character '" + show_char(text_[pos_]) + "' at position " + std::to_string(pos_) +
                " in version " + quoted());
  }
  std::unexpected<Error> problem(const std::string& what) const {
    return fail(what + " in version " + quoted());
  }
  std::string quoted() const {
    std::string out(1, '"');
    out.append(text_).append(1, '"');
    return out;
  }

  Result<void> expect(char c, const char* part) {
    if (pos_ >= text_.size()) return problem(std::string("missing ") + part + " number");
    if (text_[pos_] != c) return unexpected();
    ++pos_;
    return {};
  }

  Result<std::string> number(const char* part) {
    std::size_t start = pos_;
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    if (pos_ == start) {
      if (pos_ >= text_.size()) return problem(std::string("missing ") + part + " number");
      return unexpected();
    }
    if (text_[start] == '0' && pos_ - start > 1) {
      return problem(std::string("leading zero in ") + part + " number at position " + std::to_string(start));
    }
    return std::string(text_.substr(start, pos_ - start));
  }

  // Dot-separated identifiers up to '+' (pre-release only) or the end.
  Result<std::vector<std::string>> identifiers(bool prerelease) {
    const char* kind = prerelease ? "pre-release" : "build";
    std::vector<std::string> out;
    for (;;) {
      std::size_t start = pos_;
      while (pos_ < text_.size() && is_ident_char(text_[pos_])) ++pos_;
      std::string_view id = text_.substr(start, pos_ - start);
      if (id.empty()) {
        if (pos_ < text_.size() && text_[pos_] != '.' && !(prerelease && text_[pos_] == '+')) {
          return unexpected();
        }
        return problem(std::string("empty ") + kind + " identifier at position " + std::to_string(start));
      }
      if (prerelease && id.size() > 1 && id[0] == '0' && all_digits(id)) {
        return problem("leading zero in numeric pre-release identifier at position " + std::to_string(start));
      }
      out.emplace_back(id);
      if (!peek('.')) break;
      ++pos_;
    }
    return out;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Digit strings without leading zeros: the longer is larger, else compare as text.
std::strong_ordering compare_numbers(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

std::string_view strip_zeros(std::string_view s) {
  std::size_t i = 0;
  while (i + 1 < s.size() && s[i] == '0') ++i;
  return s.substr(i);
}

// One identifier against another: all-digit ones numerically and below the others, the others
// in ASCII order. Build identifiers may carry leading zeros ("01" and "1" are the same number);
// the text then breaks the tie, so the order stays total and agrees with `differs`.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  bool an = all_digits(a), bn = all_digits(b);
  if (an && bn) {
    if (auto c = compare_numbers(strip_zeros(a), strip_zeros(b)); c != 0) return c;
    return a.compare(b) <=> 0;
  }
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

// Identifier lists left to right; when all shared ones are equal the longer list is higher.
std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  }
  return a.size() <=> b.size();
}

}  // namespace

std::string Version::text() const {
  std::string out;
  out.append(major).append(1, '.').append(minor).append(1, '.').append(patch);
  auto append_list = [&out](char lead, const std::vector<std::string>& ids) {
    for (std::size_t i = 0; i < ids.size(); ++i) out.append(1, i == 0 ? lead : '.').append(ids[i]);
  };
  append_list('-', prerelease);
  append_list('+', build);
  return out;
}

Result<Version> parse(std::string_view text) { return Parser(text).run(); }

std::strong_ordering compare_precedence(const Version& a, const Version& b) {
  if (auto c = compare_numbers(a.major, b.major); c != 0) return c;
  if (auto c = compare_numbers(a.minor, b.minor); c != 0) return c;
  if (auto c = compare_numbers(a.patch, b.patch); c != 0) return c;
  // A version with a pre-release ranks below the same version without one.
  if (a.prerelease.empty() != b.prerelease.empty()) {
    return a.prerelease.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  return compare_identifiers(a.prerelease, b.prerelease);
}

std::strong_ordering compare_with_build(const Version& a, const Version& b) {
  if (auto c = compare_precedence(a, b); c != 0) return c;
  // No build metadata ranks lowest; otherwise identifier by identifier.
  return compare_identifiers(a.build, b.build);
}

bool differs(const Version& a, const Version& b) {
  return a.major != b.major || a.minor != b.minor || a.patch != b.patch || a.prerelease != b.prerelease ||
         a.build != b.build;
}

}  // namespace qorva::semver
