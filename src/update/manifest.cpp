/*
 * Reads an update manifest in two stages. The first parses the JSON text and records the top-level
 * keys in the order they appear; the second walks that list, checks each known field's type and
 * converts it. The list is needed because the parsed object holds a repeated key only once, so
 * duplicates show only there. Small readers return either a value or an error, and the first error
 * ends the reading.
 */
#include "src/update/manifest.h"

#include <set>

namespace qorva::update {
namespace {

using Json = nlohmann::ordered_json;

// How the JSON reader names a value it did not expect.
std::string describe(const Json& value) {
  // Builds the "found" half of a type error: 5 gives "integer `5`", and a string is shown quoted
  // and escaped as in JSON. Arrays and objects are named without their contents, and an object
  // takes the default branch.
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case Json::value_t::string: return "string " + value.dump();
    case Json::value_t::array: return "sequence";
    default: return "map";
  }
}

std::unexpected<Error> invalid_type(const Json& value, std::string_view expected) {
  return fail("invalid type: " + describe(value) + ", expected " + std::string(expected));
}

Result<std::string> read_string(const Json& value) {
  if (!value.is_string()) return invalid_type(value, "a string");
  return value.get<std::string>();
}

// Null gives an empty optional, just as if the field were absent; any other value that is not a
// string is an error.
Result<std::optional<std::string>> read_optional_string(const Json& value) {
  if (value.is_null()) return std::optional<std::string>();
  auto text = read_string(value);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

Result<web::Url> read_url(const Json& value) {
  auto text = read_string(value);
  if (!text) return std::unexpected(text.error());
  return web::parse_url(*text);
}

Result<semver::Version> read_version(const Json& value) {
  auto text = read_string(value);
  if (!text) return std::unexpected(text.error());
  // Each leading 'v' is dropped, so "v1.2.0" and "vv1.2.0" both read as 1.2.0. The view points
  // into text, which must stay alive until the parse is done.
  std::string_view rest = *text;
  while (rest.starts_with('v')) rest.remove_prefix(1);
  return semver::parse(rest);
}

// Unknown members are ignored, but both url and signature are required, and null is not accepted
// for either.
Result<PlatformEntry> read_entry(const Json& value) {
  if (!value.is_object()) return invalid_type(value, "struct PlatformEntry");
  std::optional<web::Url> url;
  std::optional<std::string> signature;
  for (const auto& [key, member] : value.items()) {
    if (key == "url") {
      auto read = read_url(member);
      if (!read) return std::unexpected(read.error());
      url = std::move(*read);
    } else if (key == "signature") {
      auto read = read_string(member);
      if (!read) return std::unexpected(read.error());
      signature = std::move(*read);
    }
  }
  if (!url) return fail("missing field `url`");
  if (!signature) return fail("missing field `signature`");
  return PlatformEntry{std::move(*url), std::move(*signature)};
}

Result<std::optional<std::map<std::string, PlatformEntry>>> read_platforms(const Json& value) {
  using Platforms = std::map<std::string, PlatformEntry>;
  // Null counts as no platforms, whereas an empty object gives a map that is present but empty;
  // read_manifest treats the two differently.
  if (value.is_null()) return std::optional<Platforms>();
  if (!value.is_object()) return invalid_type(value, "a map");
  Platforms platforms;
  for (const auto& [key, member] : value.items()) {
    auto entry = read_entry(member);
    // One malformed entry rejects the whole manifest, even if it is for a platform other than the
    // running one.
    if (!entry) return std::unexpected(entry.error());
    platforms.insert_or_assign(key, std::move(*entry));
  }
  return std::optional<Platforms>(std::move(platforms));
}

}  // namespace

Result<ManifestJson> parse_manifest_json(std::string_view body) {
  ManifestJson out;
  // Keys at depth 1 are the members of a top-level object.
  const auto note = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::key && depth == 1)
      out.member_order.push_back(parsed.get<std::string>());
    return true;
  };
  // The parser reports syntax errors and also numbers out of range (even when asked not to
  // throw), so every one of its exceptions is turned into the error here.
  try {
    out.value = Json::parse(body.begin(), body.end(), note);
  } catch (const Json::exception& e) {
    std::string what = e.what();
    // Removes the library's prefix: "[json.exception.parse_error.101] parse error" becomes "parse
    // error". A text of another shape is left whole.
    if (const auto cut = what.find("] "); what.starts_with("[json.exception") && cut != std::string::npos) {
      what.erase(0, cut + 2);
    }
    return fail("error decoding response body: " + what);
  }
  return out;
}

Result<UpdateManifest> read_manifest(const ManifestJson& json) {
  const Json& object = json.value;
  if (!object.is_object()) return invalid_type(object, "struct UpdateManifest");

  UpdateManifest manifest;
  bool have_version = false;
  std::optional<std::string> pub_date_text;
  std::set<std::string> seen;
  for (const std::string& key : json.member_order) {
    // "name" is another name of "version".
    const std::string field = key == "name" ? "version" : key;
    const bool known = field == "version" || field == "notes" || field == "pub_date" ||
                       field == "platforms" || field == "url" || field == "signature";
    if (!known) continue;
    // The check uses the mapped field, so a manifest with both "name" and "version" fails as a
    // duplicate of `version`, just like one that repeats a key.
    if (!seen.insert(field).second) return fail("duplicate field `" + field + "`");
    // Looked up by the original key: a member written as "name" does not exist under "version".
    const Json& value = object.at(key);
    if (field == "version") {
      auto version = read_version(value);
      if (!version) return std::unexpected(version.error());
      manifest.version = std::move(*version);
      have_version = true;
    } else if (field == "notes") {
      auto notes = read_optional_string(value);
      if (!notes) return std::unexpected(notes.error());
      manifest.notes = std::move(*notes);
    } else if (field == "pub_date") {
      auto text = read_optional_string(value);
      if (!text) return std::unexpected(text.error());
      pub_date_text = std::move(*text);
    } else if (field == "platforms") {
      auto platforms = read_platforms(value);
      if (!platforms) return std::unexpected(platforms.error());
      manifest.platforms = std::move(*platforms);
    } else if (field == "url") {
      // A null url is skipped and so counts as absent, although read_url itself would reject it.
      if (!value.is_null()) {
        auto url = read_url(value);
        if (!url) return std::unexpected(url.error());
        manifest.url = std::move(*url);
      }
    } else {
      auto signature = read_optional_string(value);
      if (!signature) return std::unexpected(signature.error());
      manifest.signature = std::move(*signature);
    }
  }
  if (!have_version) return fail("missing field `version`");

  // The date is parsed only after the loop, so a wrong type in any field or a missing version is
  // reported before a malformed date.
  if (pub_date_text) {
    auto date = rfc3339::parse_date_time(*pub_date_text);
    if (!date) return fail("invalid value for `pub_date`: " + date.error().message);
    manifest.pub_date = std::move(*date);
  }
  // Without a platforms map, the top-level url and signature are the only download details, so
  // both must be there. With a map, even an empty one, they stay optional.
  if (!manifest.platforms) {
    if (!manifest.url) return fail("the `url` field was not set on the updater response");
    if (!manifest.signature) return fail("the `signature` field was not set on the updater response");
  }
  return manifest;
}

}  // namespace qorva::update
