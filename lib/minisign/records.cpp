#include "lib/minisign/records.h"

#include <algorithm>
#include <vector>

#include "lib/codec/base64.h"
#include "lib/minisign/carrier.h"

namespace qorva::minisign {
namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";

std::unexpected<Error> invalid_encoding() { return fail(std::string(kInvalidEncoding)); }
std::unexpected<Error> unsupported_algorithm() {
  return fail("This signature algorithm is not supported by this implementation");
}

// A base64 line that must decode to exactly N bytes.
template <std::size_t N>
Result<std::array<std::uint8_t, N>> decode_exact(std::string_view line) {
  auto bytes = codec::base64_decode(line);
  if (!bytes || bytes->size() != N) return invalid_encoding();
  std::array<std::uint8_t, N> out;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

bool supported(const std::array<std::uint8_t, 2>& tag) {
  return tag[0] == 'E' && (tag[1] == 'd' || tag[1] == 'D');
}

template <class To, std::size_t N>
void take(To& to, const std::array<std::uint8_t, N>& from, std::size_t offset) {
  std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(offset), to.size(), to.begin());
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view base64_text) {
  auto text = decode_carrier(base64_text);
  if (!text) return std::unexpected(text.error());
  auto lines = split_lines(*text);
  if (!lines) return std::unexpected(lines.error());
  if (lines->size() < 2) return invalid_encoding();
  auto raw = decode_exact<42>((*lines)[1]);
  if (!raw) return std::unexpected(raw.error());

  PublicKey key;
  take(key.algorithm, *raw, 0);
  take(key.key_id, *raw, 2);
  take(key.key, *raw, 10);
  if (!supported(key.algorithm)) return unsupported_algorithm();
  return key;
}

Result<SignatureFile> parse_signature(std::string_view base64_text) {
  auto text = decode_carrier(base64_text);
  if (!text) return std::unexpected(text.error());
  auto lines = split_lines(*text);
  if (!lines) return std::unexpected(lines.error());
  if (lines->size() < 2) return invalid_encoding();
  auto raw = decode_exact<74>((*lines)[1]);
  if (!raw) return std::unexpected(raw.error());
  if (lines->size() < 4) return invalid_encoding();
  auto global = decode_exact<64>((*lines)[3]);
  if (!global) return std::unexpected(global.error());
  const std::string_view comment_line = (*lines)[2];
  if (!comment_line.starts_with(kTrustedPrefix)) return invalid_encoding();

  SignatureFile sig;
  take(sig.algorithm, *raw, 0);
  take(sig.key_id, *raw, 2);
  take(sig.signature, *raw, 10);
  sig.trusted_comment = std::string(comment_line.substr(kTrustedPrefix.size()));
  sig.global_signature = *global;
  if (!supported(sig.algorithm)) return unsupported_algorithm();
  return sig;
}

}  // namespace qorva::minisign
