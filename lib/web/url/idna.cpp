// Domain to ASCII: UTS #46 processing through ICU with the URL Standard's options
// (CheckBidi, CheckJoiners, nontransitional; CheckHyphens, UseSTD3ASCIIRules and
// VerifyDnsLength only when strict), then the forbidden domain code point check.

#include <unicode/uidna.h>

#include <climits>
#include <cstdint>

#include "lib/web/url/url_internal.h"

namespace qorva::web {
namespace {

// One immutable ICU processor per option set, created on first use; ICU allows concurrent
// use of a UTS #46 instance from several threads.
class Uts46 {
 public:
  explicit Uts46(bool strict) {
    UErrorCode status = U_ZERO_ERROR;
    std::uint32_t options = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE;
    if (strict) options |= UIDNA_USE_STD3_RULES;
    idna_ = uidna_openUTS46(options, &status);
    if (U_FAILURE(status)) idna_ = nullptr;
  }
  ~Uts46() {
    if (idna_) uidna_close(idna_);
  }
  Uts46(const Uts46&) = delete;
  Uts46& operator=(const Uts46&) = delete;
  const UIDNA* get() const { return idna_; }

 private:
  UIDNA* idna_ = nullptr;
};

const UIDNA* uts46(bool strict) {
  static const Uts46 lenient(false);
  static const Uts46 strict_one(true);
  return strict ? strict_one.get() : lenient.get();
}

// ICU always checks hyphens and DNS lengths; these bits are errors only when strict.
constexpr std::uint32_t kStrictOnlyErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                            UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                            UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// ICU takes 32-bit lengths; a non-ASCII domain longer than this is refused outright.
constexpr std::size_t kMaxIcuInput = INT32_MAX / 8;

constexpr bool is_forbidden_domain_code_point(unsigned char c) {
  switch (c) {
    case '#':
    case '%':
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
    case '|':
    case ' ':
    case 0x7F: return true;
    default: return c < 0x20;
  }
}

std::optional<std::string_view> icu_to_ascii(std::string& out, std::string_view domain, bool strict) {
  const UIDNA* idna = uts46(strict);
  if (idna == nullptr || domain.size() > kMaxIcuInput) return detail::kInvalidIdn;
  const auto length = static_cast<std::int32_t>(domain.size());
  out.resize(domain.size() + 64);  // usually enough; ICU reports the exact size otherwise
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    // The length travels beside the pointer, so the view need not end in a NUL.
    // NOLINTBEGIN(bugprone-suspicious-stringview-data-usage)
    const std::int32_t written = uidna_nameToASCII_UTF8(
        idna, domain.data(), length, out.data(), static_cast<std::int32_t>(out.size()), &info, &status);
    // NOLINTEND(bugprone-suspicious-stringview-data-usage)
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.resize(static_cast<std::size_t>(written) + 1);
      continue;
    }
    if (U_FAILURE(status)) return detail::kInvalidIdn;
    std::uint32_t errors = info.errors;
    if (!strict) errors &= ~kStrictOnlyErrors;
    if (errors != 0) return detail::kInvalidIdn;
    out.resize(static_cast<std::size_t>(written));
    return std::nullopt;
  }
  return detail::kInvalidIdn;
}

}  // namespace

namespace detail {

// Writes the ASCII form of `domain` into `out`; returns the failure text, if any.
std::optional<std::string_view> domain_to_ascii_into(std::string& out, std::string_view domain,
                                                     bool be_strict) {
  if (!be_strict) {
    // ASCII fast path, in one pass: for ASCII input UTS #46 only lowercases, and an ASCII
    // label that ICU would reject as bad Punycode is kept as it is (lowercased), as the
    // URL Standard's ASCII fallback says.
    out.resize(domain.size());
    bool forbidden = false;
    std::size_t i = 0;
    for (; i < domain.size(); ++i) {
      const auto c = static_cast<unsigned char>(domain[i]);
      if (c >= 0x80) break;
      out[i] = static_cast<char>(ascii_lower(c));
      forbidden |= is_forbidden_domain_code_point(c);
    }
    if (i == domain.size()) {
      if (out.empty()) return kInvalidIdn;
      return forbidden ? std::optional<std::string_view>(kInvalidDomainChar) : std::nullopt;
    }
  }
  if (auto error = icu_to_ascii(out, domain, be_strict)) return error;
  if (out.empty()) return kInvalidIdn;
  for (char c : out) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return kInvalidDomainChar;
  }
  return std::nullopt;
}

}  // namespace detail

Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  if (detail::too_long(domain)) return fail(std::string(detail::kTooLong));
  std::string out;
  if (auto error = detail::domain_to_ascii_into(out, domain, be_strict)) return fail(std::string(*error));
  return out;
}

}  // namespace qorva::web
