/*
 * Turns one JSON value into UpdaterSettings, or returns the first error met. Fields are read in a
 * fixed order: endpoints, public key, flags, then numeric bounds. read_flag and read_bound look a
 * key up with find, leave the field's default in place when it is absent, and word a wrong type
 * through invalid and unexpected. The endpoint addresses are checked last, because that rule
 * depends on a flag read before it.
 */
#include "src/update/updater_settings.h"

#include <nlohmann/json.hpp>

#include "lib/web/url/url.h"

namespace qorva::update {
namespace {

using nlohmann::json;

// How the JSON reader names a value it did not expect.
std::string unexpected(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case json::value_t::number_float: return "floating point `" + value.dump() + "`";
    // dump() writes the string in its JSON form, with the quotes around it and inner quotes and
    // control characters escaped, so the message stays on one line.
    case json::value_t::string: return "string " + value.dump();
    case json::value_t::array: return "sequence";
    default: return "map";
  }
}

Result<void> invalid(const json& value, std::string_view expected) {
  return fail("invalid type: " + unexpected(value) + ", expected " + std::string(expected));
}

// The camel-case key, else its hyphenated form.
const json* find(const json& object, const char* camel, const char* hyphenated) {
  // When both spellings are present the camel-case one wins and the other is ignored. A key that
  // holds JSON null still counts as found, so `"allowDowngrades": null` is a type error and does
  // not fall back to the default.
  if (auto it = object.find(camel); it != object.end()) return &*it;
  if (hyphenated != nullptr) {
    if (auto it = object.find(hyphenated); it != object.end()) return &*it;
  }
  return nullptr;
}

Result<void> read_flag(const json& object, const char* camel, const char* hyphenated, bool& out) {
  const json* value = find(object, camel, hyphenated);
  if (value == nullptr) return {};
  if (!value->is_boolean()) return invalid(*value, "a boolean");
  out = value->get<bool>();
  return {};
}

Result<void> read_bound(const json& object, const char* camel, const char* hyphenated, std::uint32_t max,
                        std::uint32_t& out) {
  const json* value = find(object, camel, hyphenated);
  if (value == nullptr) return {};
  // The JSON parser stores non-negative integers as unsigned, but a value built in C++ from a
  // signed int stays signed, so both kinds are accepted. -1 and 5.0 fail here as a wrong type; 0
  // passes and fails the range check below.
  if (!value->is_number_unsigned() && !(value->is_number_integer() && value->get<std::int64_t>() >= 0)) {
    return invalid(*value, "an unsigned integer");
  }
  const auto number = value->get<std::uint64_t>();
  // Values out of range are refused, not clamped: 5000 for `archiveLimitMiB` gives "expected 1 to
  // 4096". As max is itself 32 bits wide, the narrowing cast below loses nothing.
  if (number < 1 || number > max) {
    return fail("invalid value: integer `" + std::to_string(number) + "`, expected 1 to " + std::to_string(max) +
                " for `" + camel + "`");
  }
  out = static_cast<std::uint32_t>(number);
  return {};
}

}  // namespace

Result<UpdaterSettings> read_updater_settings(const json* value) {
  // Static, so that the reference below stays valid for a null value. That case ends in "missing
  // field `pubkey`", since the key is the one field without a default.
  static const json kEmpty = json::object();
  const json& object = value != nullptr ? *value : kEmpty;
  if (!object.is_object()) return std::unexpected(invalid(object, "struct UpdaterSettings").error());

  UpdaterSettings settings;
  if (const json* endpoints = find(object, "endpoints", nullptr)) {
    if (!endpoints->is_array()) return std::unexpected(invalid(*endpoints, "a sequence").error());
    for (const json& endpoint : *endpoints) {
      if (!endpoint.is_string()) return std::unexpected(invalid(endpoint, "a string").error());
      settings.endpoints.push_back(endpoint.get<std::string>());
    }
  }
  const json* pubkey = find(object, "pubkey", nullptr);
  if (pubkey == nullptr) return fail("missing field `pubkey`");
  if (!pubkey->is_string()) return std::unexpected(invalid(*pubkey, "a string").error());
  settings.pubkey = pubkey->get<std::string>();

  // Each row ties the two spellings of a flag to the address of its field, so read_flag writes
  // straight into settings. A new flag needs a row here as well as a member.
  for (auto [camel, hyphenated, field] :
       {std::tuple{"dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol",
                   &settings.dangerous_insecure_transport_protocol},
        std::tuple{"dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs",
                   &settings.dangerous_accept_invalid_certs},
        std::tuple{"dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames",
                   &settings.dangerous_accept_invalid_hostnames},
        std::tuple{"requireSignedVersion", "require-signed-version", &settings.require_signed_version},
        std::tuple{"allowDowngrades", "allow-downgrades", &settings.allow_downgrades}}) {
    if (auto done = read_flag(object, camel, hyphenated, *field); !done) return std::unexpected(done.error());
  }
  if (auto done = read_bound(object, "archiveLimitMiB", "archive-limit-mib", 4096, settings.archive_limit_mib); !done) {
    return std::unexpected(done.error());
  }
  if (auto done = read_bound(object, "stallTimeoutSecs", "stall-timeout-secs", 3600, settings.stall_timeout_secs);
      !done) {
    return std::unexpected(done.error());
  }

  for (const std::string& endpoint : settings.endpoints) {
    auto url = web::parse_url(endpoint);
    if (!url) return std::unexpected(url.error());
    if (!settings.dangerous_insecure_transport_protocol && url->scheme != "https") {
      return fail("The configured updater endpoint must use a secure protocol like `https`.");
    }
  }
  return settings;
}

}  // namespace qorva::update
