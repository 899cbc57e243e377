/*
 * Runs for a web view being set up: it finds the asset table, fixes the allowed origin and
 * registers a handler that passes each request to serve_local. The handler holds the table by
 * pointer, so the table must outlive it, and the origin as its own copy.
 */
#include "src/window/local_scheme_hook.h"

#include "src/settings/shell_settings.h"
#include "src/window/local_scheme.h"

namespace qorva::window {

shell::WebViewHook local_scheme_hook() {
  return [](shell::WebViewSetup& setup) -> Result<void> {
    const settings::AssetTable* table = setup.app().settings().assets;
    if (table == nullptr) return fail("the build holds no asset table");
    // Taken once: the header keeps the creation origin when the page navigates elsewhere.
    auto created = web::parse_url(setup.creation_uri());
    // An address that does not parse gives the literal text "null", the serialized form of an
    // opaque origin.
    const std::string allow_origin = created ? origin_for_cors(*created) : "null";
    return setup.register_uri_scheme(
        std::string(kLocalScheme), shell::SchemeFlags{.secure = true, .cors_enabled = true},
        shell::SyncSchemeHandler(
            [table, allow_origin](const shell::SchemeRequest& request, const shell::WebViewRef&) {
              return serve_local(*table, kLocalScheme, request.uri, allow_origin);
            }));
  };
}

}  // namespace qorva::window
