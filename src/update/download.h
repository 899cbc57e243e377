#pragma once
// download_update: fetches the offer's archive into memory and has its signature checked.
//
// Thread rules: runs on the update worker; the observers are called on it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"
#include "src/update/update_offer.h"

namespace qorva::update {

// Each received chunk's length and the announced total, when known.
using ProgressObserver = std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>;
// Told once, after the last chunk and before verification.
using CompletionObserver = std::function<void()>;

// A Content-Length value made of printable ASCII and tabs that is a decimal number with at most
// one leading "+" and fits in 64 bits; anything else means the total is unknown.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// The archive as verified, with the version its signature names (none when it names none).
struct VerifiedArchive {
  std::vector<std::uint8_t> bytes;
  std::optional<std::string> signed_version;
};

Result<VerifiedArchive> download_verified(const UpdateOffer& offer, const ProgressObserver& progress,
                                          const CompletionObserver& done);

// download_verified for callers that need the bytes only.
Result<std::vector<std::uint8_t>> download_update(const UpdateOffer& offer, const ProgressObserver& progress,
                                                  const CompletionObserver& done);

}  // namespace qorva::update
