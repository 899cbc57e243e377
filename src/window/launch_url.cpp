/*
 * Chooses the address text and turns it into a serialized URL; an override that is not UTF-8 gives
 * way to the default without an error.
 */
#include "src/window/launch_url.h"

#include "lib/base/utf8.h"
#include "lib/web/url/url.h"

namespace qorva::window {

std::string choose_launch_url(const char* value, std::string_view default_url) {
  if (value != nullptr && is_valid_utf8(value)) return value;
  return std::string(default_url);
}

Result<std::string> parse_launch_url(std::string_view text) {
  auto url = web::parse_url(text);
  if (!url) return std::unexpected(url.error());
  return url->href();
}

}  // namespace qorva::window
