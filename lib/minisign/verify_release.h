#pragma once
// Checks a release archive against its minisign signature (legacy "Ed" and prehashed "ED"),
// the key and signature each carried as base64 of the minisign text file, and the version
// named in the signed trusted comment against the announced one. Pure and synchronous: it
// touches no file or network and keeps no state, so any thread may call it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/base/result.h"

namespace qorva::minisign {

struct ReleaseCheck {
  std::span<const std::uint8_t> archive;
  std::string_view signature_base64;   // the manifest's "signature"
  std::string_view pubkey_base64;      // the updater's "pubkey" setting
  std::string_view announced_version;  // canonical, as the manifest announced it
  bool require_signed_version = false;
};

// What a verified signature vouches for besides the archive bytes.
struct VerifiedRelease {
  // The trusted comment's "version:" value exactly as signed (it matched the announced
  // version); none when the comment names no version.
  std::optional<std::string> signed_version;
};

// Success, or the error whose message the update line reports (base64 decoder texts, "Invalid
// encoding in minisign data", the unsupported-algorithm, different-key, verification-failed,
// version-mismatch and missing-version texts).
Result<VerifiedRelease> verify_signed_release(const ReleaseCheck& check);

// verify_signed_release for callers that need only the verdict.
Result<void> verify_release(const ReleaseCheck& check);

}  // namespace qorva::minisign
