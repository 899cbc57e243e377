#pragma once
// minisign public-key and signature files as typed records, read from their base64 carriers.
// Every decoded field has its exact size; the algorithm tag is checked while reading.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base/result.h"

namespace qorva::minisign {

using KeyId = std::array<std::uint8_t, 8>;
using Ed25519Signature = std::array<std::uint8_t, 64>;

struct PublicKey {
  std::array<std::uint8_t, 2> algorithm{};  // "Ed" or "ED"
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct SignatureFile {
  std::array<std::uint8_t, 2> algorithm{};  // "Ed": over the bytes; "ED": over their BLAKE2b-512
  KeyId key_id{};
  Ed25519Signature signature{};
  std::string trusted_comment;          // line 3 after "trusted comment: "
  Ed25519Signature global_signature{};  // over `signature` followed by `trusted_comment`

  bool prehashed() const { return algorithm[1] == 'D'; }
};

// Carrier decoding, then: line 1 exists; line 2 decodes to 42 bytes; tag "E" then "d" or "D".
Result<PublicKey> parse_public_key(std::string_view base64_text);

// Carrier decoding, then: line 1 exists; line 2 decodes to 74 bytes; lines 3 and 4 exist;
// line 4 decodes to 64 bytes; line 3 starts with "trusted comment: "; tag "E" then "d" or "D".
Result<SignatureFile> parse_signature(std::string_view base64_text);

}  // namespace qorva::minisign
