#pragma once
// UpdaterSettings: the "updater" entry of the build-time plugin settings, read and validated when
// the application is built.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "lib/base/result.h"

namespace qorva::update {

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // as written in the settings
  std::string pubkey;                  // base64 of the minisign public-key file
  bool dangerous_insecure_transport_protocol = false;
  bool dangerous_accept_invalid_certs = false;
  bool dangerous_accept_invalid_hostnames = false;
  bool require_signed_version = false;  // "requireSignedVersion"
  bool allow_downgrades = false;        // "allowDowngrades"
  // Bounds of this build (keys of our own): the largest release archive, in MiB (1 to 4096;
  // the archive may unpack to 4 times as much), and how long a transfer may go on receiving
  // less than 1 KiB before it counts as stalled, in seconds (1 to 3600).
  std::uint32_t archive_limit_mib = 512;  // "archiveLimitMiB"
  std::uint32_t stall_timeout_secs = 60;  // "stallTimeoutSecs"
};

// Reads the settings value (null: no updater entry, which reads like an empty object). Errors carry
// the JSON reader's texts ("missing field `pubkey`", "invalid type: ..., expected ...") or
// "The configured updater endpoint must use a secure protocol like `https`.".
Result<UpdaterSettings> read_updater_settings(const nlohmann::json* value);

}  // namespace qorva::update
