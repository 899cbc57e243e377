/*
 * Answers a request for the local scheme from the asset table. serve_local reduces the URL to a
 * path with local_path, tries a few names for it in order, and builds the response from the first
 * one the table holds. origin_for_cors supplies the origin that the caller passes in as
 * allow_origin.
 */
#include "src/window/local_scheme.h"

#include "lib/base/utf8.h"
#include "src/window/media_type.h"

namespace qorva::window {

std::string origin_for_cors(const web::Url& address) {
  std::string origin = address.scheme + "://" + address.host.value_or("");
  if (address.port) {
    origin += ':';
    origin += std::to_string(*address.port);
  }
  return origin;
}

std::string local_path(std::string_view scheme, std::string_view request_url) {
  std::string_view text = request_url.substr(0, request_url.find_first_of("?#"));
  const std::string own = std::string(scheme) + "://localhost";
  std::string_view path;
  if (text.starts_with(own) && text.size() > own.size()) path = text.substr(own.size());
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = percent_decode_lossy(path);
  if (decoded.empty()) return "index.html";
  if (decoded.starts_with('/')) decoded.erase(0, 1);
  return decoded;
}

shell::SchemeResponse serve_local(const settings::AssetTable& table, std::string_view scheme,
                                  std::string_view request_url, std::string_view allow_origin) {
  const std::string path = local_path(scheme, request_url);
  shell::SchemeResponse response;
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(allow_origin));

  // For `about` this tries about, about.html, about/index.html and then index.html, so an unknown
  // path gets the start page.
  const std::string candidates[] = {path, path + ".html", path + "/index.html", "index.html"};
  for (const auto& candidate : candidates) {
    const std::string key = settings::asset_key(candidate);
    auto loaded = table.load(key);
    if (!loaded) continue;
    // The table knows the key but gave no bytes: the search stops here instead of serving another
    // candidate.
    if (!*loaded) {
      response.status = 500;
      response.headers.emplace_back("Content-Type", "text/plain");
      const std::string text = std::string("asset not found: ").append(path);
      response.body.assign(text.begin(), text.end());
      return response;
    }
    std::string bytes = std::move(**loaded);
    if (key.ends_with(".html")) bytes = utf8_lossy(bytes);
    std::optional<std::string> type;
    // An SVG that opens with `<?xml` would be sniffed as text/xml, so its type comes from the
    // extension. The fallback below looks at the requested path, not at the candidate that
    // matched.
    if (!path.ends_with(".svg")) type = sniff_media_type(bytes);
    if (!type || *type == "text/plain") type = media_type_for_path(path);
    response.status = 200;
    response.headers.emplace_back("Content-Type", *type);
    response.body.assign(bytes.begin(), bytes.end());
    return response;
  }
  response.status = 500;
  response.headers.emplace_back("Content-Type", "text/plain");
  const std::string text = std::string("asset not found: ").append(path);
  response.body.assign(text.begin(), text.end());
  return response;
}

}  // namespace qorva::window
