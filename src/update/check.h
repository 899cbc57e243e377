#pragma once
// check_for_update: asks the release feed whether a release newer than the running one exists.
// Each endpoint is expanded with the running version, target, architecture and installer kind,
// fetched, and read as an UpdateManifest; the first manifest read ends the loop.
//
// Thread rules: runs on the update worker; shares nothing but its arguments.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/result.h"
#include "lib/semver/semver.h"
#include "lib/web/url/url.h"
#include "src/update/build_target.h"
#include "src/update/http_client.h"
#include "src/update/update_limits.h"
#include "src/update/update_offer.h"

namespace qorva::update {

struct CheckParams {
  semver::Version current_version;
  std::optional<std::string> target_override;
  std::string os = kBuildOs;  // the operating-system name; the target without an override
  std::string arch = kBuildArch;
  std::string installer = kInstallerKind;
  Headers headers;  // extra request headers
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::string> proxy;
  bool allow_downgrades = false;  // the different-from rule instead of newer-than
  // From UpdaterSettings:
  std::vector<web::Url> endpoints;
  std::string pubkey;
  bool require_signed_version = false;
  bool allow_insecure_transport = false;
  bool accept_invalid_certs = false;
  bool accept_invalid_hostnames = false;
  UpdateLimits limits;
  std::string bundle_path;
};

// Bytes 0x00-0x1F, '+', 0x7F and 0x80 up become %XX (upper-case hex); others stay.
std::string encode_version(std::string_view version);

// The endpoint serialised, then the two placeholder sets replaced; parsed again as a URL.
Result<web::Url> expand_endpoint(const web::Url& endpoint, const std::string& encoded_version,
                                 const std::string& target, const std::string& arch, const std::string& installer);

// The platform keys tried, in order: "<os>-<arch>-<installer>", "<os>-<arch>".
std::vector<std::string> fallback_platform_keys(const CheckParams& params);

// nullopt: no update.
Result<std::optional<UpdateOffer>> check_for_update(const CheckParams& params);

// Whether a manifest version is an update under the rule.
bool is_update(const semver::Version& current, const semver::Version& offered, bool allow_downgrades);

}  // namespace qorva::update
