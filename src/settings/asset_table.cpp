/*
 * Looks up front-end files by key and unpacks them on request. load() keeps two failures apart: an
 * unknown key gives nullopt, while a stream that does not decode gives an error inside the
 * optional.
 */
#include "src/settings/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>

namespace qorva::settings {

std::string asset_key(std::string_view path) {
  if (path.starts_with('/')) return std::string(path);
  std::string key = "/";
  key += path;
  return key;
}

const AssetEntry* AssetTable::find(std::string_view key) const {
  // The binary search relies on the table's byte order. It yields the first key not less than the
  // wanted one, hence the equality check after it.
  auto it = std::ranges::lower_bound(assets, key, std::less<>{}, &AssetEntry::key);
  if (it == assets.end() || it->key != key) return nullptr;
  return &*it;
}

std::optional<Result<std::string>> AssetTable::load(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (entry == nullptr) return std::nullopt;
  return brotli_decompress(entry->compressed);
}

Result<std::string> brotli_decompress(std::span<const std::uint8_t> compressed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return fail("brotli: out of memory");
  std::string out;
  std::size_t avail_in = compressed.size();
  const std::uint8_t* next_in = compressed.data();
  std::uint8_t buffer[16384];
  BrotliDecoderResult rc = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // Each pass empties one buffer: 40,000 bytes come out as 16,384, 16,384 and 7,232. Input that
  // stops early also ends the loop, and fails the check below.
  while (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t avail_out = sizeof buffer;
    std::uint8_t* next_out = buffer;
    rc = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - avail_out);
  }
  const bool ok = rc == BROTLI_DECODER_RESULT_SUCCESS && avail_in == 0;
  // The error code is held in the decoder state, so it is read before the state is destroyed.
  const char* why = BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state));
  BrotliDecoderDestroyInstance(state);
  if (!ok) {
    return fail(std::string("brotli: ") +
                (rc == BROTLI_DECODER_RESULT_SUCCESS ? "trailing bytes after the stream" : why));
  }
  return out;
}

}  // namespace qorva::settings
