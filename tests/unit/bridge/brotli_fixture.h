/*
 * Sorts the given files by key, compresses each one and exposes them as `table`. The table's
 * entries refer to the keys and blobs stored in the fixture, so the fixture has to outlive each
 * use of the table.
 */
#pragma once
// Builds small AssetTables for tests: each file compressed with the real Brotli encoder.

#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "src/settings/asset_table.h"

namespace qorva::testing {

class AssetFixture {
 public:
  explicit AssetFixture(std::initializer_list<std::pair<std::string, std::string>> list) {
    std::vector<std::pair<std::string, std::string>> files(list);
    std::sort(files.begin(), files.end());
    for (auto& [key, content] : files) {
      keys_.push_back(key);
      // `size` goes in as the capacity of this buffer and comes back as the number of bytes
      // written, to which the blob is then cut.
      auto& out = blobs_.emplace_back(BrotliEncoderMaxCompressedSize(content.size()) + 16);
      std::size_t size = out.size();
      BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                            content.size(), reinterpret_cast<const std::uint8_t*>(content.data()), &size,
                            out.data());
      out.resize(size);
    }
    // Runs after all keys and blobs are stored, so the entries refer to their final places.
    for (std::size_t i = 0; i < keys_.size(); ++i) entries_.push_back({keys_[i], blobs_[i]});
    table.assets = entries_;
  }
  settings::AssetTable table;

 private:
  std::deque<std::string> keys_;
  std::deque<std::vector<std::uint8_t>> blobs_;
  std::vector<settings::AssetEntry> entries_;
};

}  // namespace qorva::testing
