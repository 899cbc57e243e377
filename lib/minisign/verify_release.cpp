// Release verification: key, signature, key id, the archive signature, the global signature
// over the trusted comment, then the signed version. The first failure ends it; the trusted
// comment is read only after both signatures hold, and only from the bytes they cover.

#include "lib/minisign/verify_release.h"

#include <sodium.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "lib/minisign/records.h"
#include "lib/semver/semver.h"

namespace qorva::minisign {
namespace {

std::unexpected<Error> verification_failed() { return fail("The signature verification failed"); }

bool ed25519_verify(const Ed25519Signature& sig, const std::uint8_t* message, std::size_t size,
                    const PublicKey& key) {
  static const std::uint8_t empty = 0;
  return crypto_sign_verify_detached(sig.data(), size ? message : &empty, size, key.key.data()) == 0;
}

// The value of the first tab-separated field starting with "version:", if any.
std::optional<std::string_view> signed_version(std::string_view comment) {
  constexpr std::string_view kField = "version:";
  for (std::size_t start = 0;;) {
    const std::size_t tab = comment.find('\t', start);
    const std::string_view field = comment.substr(start, tab == std::string_view::npos ? tab : tab - start);
    if (field.starts_with(kField)) return field.substr(kField.size());
    if (tab == std::string_view::npos) return std::nullopt;
    start = tab + 1;
  }
}

std::string_view without_leading_v(std::string_view s) {
  while (s.starts_with('v')) s.remove_prefix(1);
  return s;
}

// Both read as semantic versions: equal in every part. Otherwise: the same text exactly.
bool versions_match(std::string_view signed_value, std::string_view announced) {
  auto a = semver::parse(without_leading_v(signed_value));
  auto b = semver::parse(without_leading_v(announced));
  if (a && b) return !semver::differs(*a, *b);
  return signed_value == announced;
}

}  // namespace

Result<VerifiedRelease> verify_signed_release(const ReleaseCheck& check) {
  // libsodium's own guard makes repeated and concurrent calls safe.
  if (sodium_init() < 0) return fail("libsodium could not be initialised");

  auto key = parse_public_key(check.pubkey_base64);
  if (!key) return std::unexpected(key.error());
  auto sig = parse_signature(check.signature_base64);
  if (!sig) return std::unexpected(sig.error());
  if (sig->key_id != key->key_id) {
    return fail("The signature was created with a different key than the one provided");
  }

  if (sig->prehashed()) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), check.archive.data(), check.archive.size(), nullptr, 0);
    if (!ed25519_verify(sig->signature, digest.data(), digest.size(), *key)) return verification_failed();
  } else if (!ed25519_verify(sig->signature, check.archive.data(), check.archive.size(), *key)) {
    return verification_failed();
  }

  std::vector<std::uint8_t> global_message(sig->signature.begin(), sig->signature.end());
  global_message.insert(global_message.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
  if (!ed25519_verify(sig->global_signature, global_message.data(), global_message.size(), *key)) {
    return verification_failed();
  }

  const auto version = signed_version(sig->trusted_comment);
  if (!version) {
    if (!check.require_signed_version) return VerifiedRelease{};
    return fail(
        "The update signature does not specify the version it was signed for, which "
        "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
        "`requireSignedVersion`.");
  }
  if (!versions_match(*version, check.announced_version)) {
    return fail("The update was signed for version " + std::string(*version) +
                " but the update endpoint announced version " + std::string(check.announced_version) +
                ". The endpoint response may have been tampered with to force installing a "
                "different release.");
  }
  return VerifiedRelease{std::string(*version)};
}

Result<void> verify_release(const ReleaseCheck& check) {
  auto verified = verify_signed_release(check);
  if (!verified) return std::unexpected(verified.error());
  return {};
}

}  // namespace qorva::minisign
