/*
 * Asks the endpoints in order for a release manifest and turns the first readable one into an
 * UpdateOffer, or into nullopt when there is no update. Each endpoint is expanded into a URL and
 * fetched under a size bound, then parsed as JSON and read as a manifest. Some failures move on to
 * the next endpoint and others end the check at once, so the order of the tests in the loop
 * matters. The offer also carries the transport and signature settings that download_update works
 * from later.
 */
#include "src/update/check.h"

#include "src/update/download.h"
#include "src/update/manifest.h"

namespace qorva::update {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a value that itself holds the placeholder is
  // not expanded again.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

bool has_header(const Headers& headers, std::string_view name) {
  HttpOutcome probe;
  probe.headers = headers;
  return probe.header(name).has_value();
}

// The body of one endpoint's answer, read whole up to `limit` bytes. `status` 0 means no answer.
struct Fetched {
  HttpOutcome outcome;
  std::string body;
  bool too_large = false;
};

Fetched fetch(HttpRequest& request, const std::string& url, const Headers& headers, std::uint64_t limit) {
  Fetched fetched;
  bool keep = false;
  fetched.outcome = request.get(
      url, headers,
      [&](const HttpOutcome& response) {
        keep = response.status >= 200 && response.status <= 299;
        // The manifest comes before any signature: an announced size over the bound ends it at once.
        if (auto length = response.header("Content-Length")) {
          // Assigning `keep` rather than true means an oversized error page does not count as too
          // large; its status still decides what happens next.
          if (auto total = parse_content_length(*length); total && *total > limit) fetched.too_large = keep;
        }
      },
      [&](std::span<const std::uint8_t> chunk) {
        if (!keep) return false;  // another status: its body is not wanted
        // The body never grows past `limit`, so the subtraction cannot wrap: with a limit of 100
        // and 90 bytes held, a chunk of 10 fits and one of 11 is refused.
        if (fetched.too_large || chunk.size() > limit - fetched.body.size()) {
          fetched.too_large = true;
          return false;
        }
        fetched.body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        return true;
      });
  return fetched;
}

}  // namespace

// "1.2.0+5" becomes "1.2.0%2B5"; a bare '+' in a query is commonly read as a space. A '%' already
// present is left alone.
std::string encode_version(std::string_view version) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : version) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x1f || c == '+' || c >= 0x7f) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

Result<web::Url> expand_endpoint(const web::Url& endpoint, const std::string& encoded_version,
                                 const std::string& target, const std::string& arch, const std::string& installer) {
  std::string text = endpoint.href();
  // Braces in the path were serialised as %7B / %7D; in the query they stay as written.
  replace_all(text, "%7B%7Bcurrent_version%7D%7D", encoded_version);
  // Target, architecture and installer go in as given; the version alone was percent-encoded
  // beforehand. The final parse can therefore still fail, and that ends the whole check.
  replace_all(text, "%7B%7Btarget%7D%7D", target);
  replace_all(text, "%7B%7Barch%7D%7D", arch);
  replace_all(text, "%7B%7Bbundle_type%7D%7D", installer);
  replace_all(text, "{{current_version}}", encoded_version);
  replace_all(text, "{{target}}", target);
  replace_all(text, "{{arch}}", arch);
  replace_all(text, "{{bundle_type}}", installer);
  return web::parse_url(text);
}

std::vector<std::string> fallback_platform_keys(const CheckParams& params) {
  return {params.os + "-" + params.arch + "-" + params.installer, params.os + "-" + params.arch};
}

// With downgrades allowed, an older version counts as an update as long as it differs. Otherwise
// the offered version must compare strictly greater, so an equal one is no update.
bool is_update(const semver::Version& current, const semver::Version& offered, bool allow_downgrades) {
  if (allow_downgrades) return semver::differs(offered, current);
  return semver::compare_with_build(offered, current) == std::strong_ordering::greater;
}

Result<std::optional<UpdateOffer>> check_for_update(const CheckParams& params) {
  if (params.endpoints.empty()) return fail("Updater does not have any endpoints set.");
  Headers headers = params.headers;
  if (!has_header(headers, "Accept")) headers.emplace_back("Accept", "application/json");
  const std::string target = params.target_override.value_or(params.os);
  const std::string version_text = params.current_version.text();
  const std::string encoded = encode_version(version_text);

  // Remembers why an endpoint was passed over. It is returned only if no later endpoint yields a
  // manifest; reading one clears it.
  std::optional<Error> last_error;
  std::optional<UpdateManifest> manifest;
  std::optional<ManifestJson> raw;
  for (const web::Url& endpoint : params.endpoints) {
    auto url = expand_endpoint(endpoint, encoded, target, params.arch, params.installer);
    if (!url) return std::unexpected(url.error());
    auto request = HttpRequest::create(HttpSetup::from(params));
    if (!request) return std::unexpected(request.error());

    Fetched fetched = fetch(*request, url->href(), headers, params.limits.manifest_bytes);
    // Tested ahead of outcome.error, so size is the reason reported even if the transfer that was
    // cut short also carries an error. It ends the check without trying further endpoints.
    if (fetched.too_large) {
      return fail("the release feed's answer is larger than " + size_text(params.limits.manifest_bytes));
    }
    const long status = fetched.outcome.status;
    const bool success = status >= 200 && status <= 299;
    // A final answer has a status; a redirect the client refused to follow (to http, say) or
    // no answer at all is a request that failed underway.
    const bool redirect = status >= 300 && status <= 399;
    if (fetched.outcome.error && (!fetched.outcome.responded() || redirect)) {
      last_error = Error{*fetched.outcome.error};
      continue;
    }
    if (!success) continue;  // another status: next endpoint, remembered error unchanged
    // A 204 is a definite answer of "no update", so the remaining endpoints are not asked, even if
    // an earlier one failed.
    if (status == 204) return std::optional<UpdateOffer>();
    if (fetched.outcome.error) return fail(*fetched.outcome.error);  // the body broke off
    auto parsed = parse_manifest_json(fetched.body);
    // Text that parse_manifest_json rejects ends the check, while a document that read_manifest
    // rejects only moves on to the next endpoint.
    if (!parsed) return std::unexpected(parsed.error());
    auto read = read_manifest(*parsed);
    if (!read) {
      last_error = read.error();
      continue;
    }
    last_error.reset();
    manifest = std::move(*read);
    raw = std::move(*parsed);
    break;
  }
  // If the first endpoint gave no answer and the second a 404, the first one's error is returned;
  // if both gave a 404, nothing was remembered and the general message below is used.
  if (last_error) return std::unexpected(*last_error);
  if (!manifest) return fail("Could not fetch a valid release JSON from the remote");

  if (!is_update(params.current_version, manifest->version, params.allow_downgrades)) {
    return std::optional<UpdateOffer>();
  }

  std::string download_url, signature;
  if (manifest->platforms) {
    const PlatformEntry* chosen = nullptr;
    // An override is looked up as the exact key, with no fallback. Without one the more specific
    // key wins, for example "linux-x86_64-deb" before "linux-x86_64".
    if (params.target_override) {
      auto it = manifest->platforms->find(*params.target_override);
      if (it == manifest->platforms->end()) {
        return fail("the platform `" + *params.target_override + "` was not found in the response `platforms` object");
      }
      chosen = &it->second;
    } else {
      const auto keys = fallback_platform_keys(params);
      for (const auto& key : keys) {
        if (auto it = manifest->platforms->find(key); it != manifest->platforms->end()) {
          chosen = &it->second;
          break;
        }
      }
      if (chosen == nullptr) {
        std::string list = "[";
        for (std::size_t i = 0; i < keys.size(); ++i) list += (i == 0 ? "\"" : ", \"") + keys[i] + "\"";
        list += "]";
        return fail("None of the fallback platforms `" + list + "` were found in the response `platforms` object");
      }
    }
    download_url = chosen->url.href();
    signature = chosen->signature;
  } else {
    // Both optionals are dereferenced unchecked, which relies on read_manifest setting url and
    // signature whenever platforms is absent.
    download_url = manifest->url->href();
    signature = *manifest->signature;
  }

  UpdateOffer offer;
  offer.current_version = version_text;
  offer.version = manifest->version.text();
  offer.notes = manifest->notes;
  offer.pub_date = manifest->pub_date;
  offer.target = target;
  offer.download_url = std::move(download_url);
  offer.signature = std::move(signature);
  offer.raw_manifest = std::move(raw->value);
  // These are the caller's headers, not the local copy with "application/json" added;
  // download_update would otherwise find an Accept header and not add its own.
  offer.headers = params.headers;
  offer.timeout = params.timeout;
  offer.proxy = params.proxy;
  offer.pubkey = params.pubkey;
  offer.require_signed_version = params.require_signed_version;
  offer.allow_insecure_transport = params.allow_insecure_transport;
  offer.accept_invalid_certs = params.accept_invalid_certs;
  offer.accept_invalid_hostnames = params.accept_invalid_hostnames;
  offer.limits = params.limits;
  offer.bundle_path = params.bundle_path;
  return std::optional<UpdateOffer>(std::move(offer));
}

}  // namespace qorva::update
