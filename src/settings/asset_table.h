#pragma once
// AssetTable: the front-end files compressed with Brotli into the program at build time.
// The table is a constant; every load decompresses again, nothing is cached. It is
// read-only and safe to use from any thread without a lock.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/base/result.h"

namespace qorva::settings {

struct AssetEntry {
  std::string_view key;                      // "/index.html"
  std::span<const std::uint8_t> compressed;  // Brotli stream
};

struct PageHashes {
  std::string_view key;
  std::span<const std::string_view> hashes;
};

struct AssetTable {
  std::span<const AssetEntry> assets;  // sorted by key, byte order
  std::span<const std::string_view> global_script_hashes;
  std::span<const PageHashes> page_hashes;

  const AssetEntry* find(std::string_view key) const;
  // The decompressed bytes of `key`, nullopt when the table has no such key.
  std::optional<Result<std::string>> load(std::string_view key) const;
};

// A path becomes a key by putting one "/" in front unless it already begins with one.
std::string asset_key(std::string_view path);

// Brotli (RFC 7932) decoding of one whole stream.
Result<std::string> brotli_decompress(std::span<const std::uint8_t> compressed);

// The table built from the front-end directory of this executable (generated source).
const AssetTable& embedded_assets();

}  // namespace qorva::settings
