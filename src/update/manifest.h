#pragma once
// UpdateManifest: the release feed's JSON document, read the way a strict JSON reader reads a
// typed record: members are validated in document order as they are read ("invalid type:
// integer `5`, expected a string"), a missing "version" fails when the object ends ("missing
// field `version`"), and "version" with its alias "name", or any known member twice, is a
// "duplicate field". Unknown members are ignored.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/base/result.h"
#include "lib/rfc3339/rfc3339.h"
#include "lib/semver/semver.h"
#include "lib/web/url/url.h"

namespace qorva::update {

struct PlatformEntry {
  web::Url url;
  std::string signature;
};

struct UpdateManifest {
  semver::Version version;  // leading "v" characters removed
  std::optional<std::string> notes;
  std::optional<rfc3339::DateTime> pub_date;
  std::optional<std::map<std::string, PlatformEntry>> platforms;  // present: a static manifest
  std::optional<web::Url> url;                                    // flat manifests
  std::optional<std::string> signature;                           // flat manifests
};

// A parsed JSON body plus the names of its top-level members in document order, duplicates
// included (the JSON value itself keeps one member per name).
struct ManifestJson {
  nlohmann::ordered_json value;
  std::vector<std::string> member_order;
};

// Parses the body as JSON; the error is the JSON parser's message.
Result<ManifestJson> parse_manifest_json(std::string_view body);

// Reads a parsed body as an UpdateManifest, with the messages described above, then checks
// "pub_date" and, for flat manifests, that "url" and "signature" were set.
Result<UpdateManifest> read_manifest(const ManifestJson& json);

}  // namespace qorva::update
