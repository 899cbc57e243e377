#pragma once
// Writes a bundle-like gzip tar of about `target_bytes` compressed size: many files, most of
// their bytes incompressible (like executables and images), the rest text.

#include <cstdint>
#include <string>

namespace qorva::bench {

// Returns the archive's size in bytes; throws on failure.
std::uint64_t make_release_archive(const std::string& path, std::uint64_t target_bytes);

}  // namespace qorva::bench
