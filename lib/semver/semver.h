#pragma once
// Semantic Versioning 2.0.0: strict parsing, canonical text and precedence.
// Numeric parts are kept as decimal digit strings so versions beyond 64 bits still parse
// and compare exactly.

#include <compare>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"

namespace qorva::semver {

struct Version {
  std::string major, minor, patch;      // decimal digits, no leading zeros
  std::vector<std::string> prerelease;  // identifiers, in order
  std::vector<std::string> build;       // build-metadata identifiers, in order

  std::string text() const;  // canonical form: MAJOR.MINOR.PATCH[-pre][+build]
};

Result<Version> parse(std::string_view text);

// Precedence: build metadata ignored (0 means equal precedence).
std::strong_ordering compare_precedence(const Version& a, const Version& b);
// Precedence, then build metadata as the tie break (none ranks lowest; identifiers compared
// like pre-release identifiers).
std::strong_ordering compare_with_build(const Version& a, const Version& b);
// True when the two differ in any of major, minor, patch, pre-release or build metadata.
bool differs(const Version& a, const Version& b);

}  // namespace qorva::semver
