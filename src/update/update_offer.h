#pragma once
// UpdateOffer: what a check that found a newer release hands to download and installation.

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/rfc3339/rfc3339.h"
#include "src/update/http_client.h"
#include "src/update/update_limits.h"

namespace qorva::update {

struct UpdateOffer {
  std::string current_version;  // the running version's text
  std::string version;          // the manifest's, canonical (no leading "v")
  std::optional<std::string> notes;
  std::optional<rfc3339::DateTime> pub_date;
  std::string target;
  std::string download_url;
  std::string signature;
  nlohmann::ordered_json raw_manifest;
  Headers headers;
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::string> proxy;
  std::string pubkey;
  bool require_signed_version = false;
  // Transport switches of the settings, reused by the download.
  bool allow_insecure_transport = false;
  bool accept_invalid_certs = false;
  bool accept_invalid_hostnames = false;
  UpdateLimits limits;  // of the check, kept for the download and the installation
  std::string bundle_path;
};

}  // namespace qorva::update
