#pragma once
// LocalScheme: serves AssetTable under "<scheme>://localhost". Pure: one request URL in,
// one response out; the caller registers it with each web view and passes the origin of the
// address that web view was created with.

#include <string>
#include <string_view>

#include "lib/web/url/url.h"
#include "src/settings/asset_table.h"
#include "src/shell/web_view.h"

namespace qorva::window {

inline constexpr std::string_view kLocalScheme = "qorva";

// scheme "://" host, plus ":" port when the address names one.
std::string origin_for_cors(const web::Url& address);

// The lookup path of a request URL (steps: cut at "?"/"#", take what follows the scheme's own
// origin, drop one trailing "/", percent-decode, default to "index.html", drop one leading "/").
std::string local_path(std::string_view scheme, std::string_view request_url);

shell::SchemeResponse serve_local(const settings::AssetTable& table, std::string_view scheme,
                                  std::string_view request_url, std::string_view allow_origin);

}  // namespace qorva::window
