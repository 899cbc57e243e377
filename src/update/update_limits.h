#pragma once
// Bounds on everything the release feed controls before and after the signature is checked.

#include <chrono>
#include <cstdint>
#include <string>

namespace qorva::update {

struct UpdateLimits {
  // The manifest is read before any signature exists.
  std::uint64_t manifest_bytes = std::uint64_t{1} << 20;
  // The archive is held in memory while it is received and verified.
  std::uint64_t archive_bytes = std::uint64_t{512} << 20;
  // What one archive may unpack to: 4 times its own limit, and a number of entries.
  std::uint64_t unpacked_bytes() const { return archive_bytes * 4; }
  std::uint64_t entries = 100'000;
  // A transfer that receives less than `stall_bytes` within `stall_timeout` has stalled; this
  // ends both a silent connection and one that trickles a byte at a time.
  std::chrono::milliseconds stall_timeout{std::chrono::seconds(60)};
  std::uint64_t stall_bytes = 1024;
};

// "512 MiB" for whole MiB, else "<n> bytes", as the limit messages show a size.
inline std::string size_text(std::uint64_t bytes) {
  if (bytes % (std::uint64_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace qorva::update
