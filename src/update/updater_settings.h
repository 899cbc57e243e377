#pragma once
// UpdaterSettings: the "updater" entry of the build-time plugin settings, read and validated when
// the application is built.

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
};

// Reads the settings value (null: no updater entry, which reads like an empty object). Errors carry
// the JSON reader's texts ("missing field `pubkey`", "invalid type: ..., expected ...") or
// "The configured updater endpoint must use a secure protocol like `https`.".
Result<UpdaterSettings> read_updater_settings(const nlohmann::json* value);

}  // namespace qorva::update
