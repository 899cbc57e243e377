/*
 * Builds the final component set in layers: the defaults, then values inherited from the base URL,
 * then the caller's own values on top. The same path serves patterns and inputs; the type decides
 * whether inherited text is escaped and whether given values are canonicalized. Protocol is
 * settled before port and pathname because both consult the resulting protocol for inputs, and the
 * parsed base is kept until the pathname has been resolved against it.
 */
#include "lib/web/urlpattern/process_init.h"

#include "lib/web/url/url.h"
#include "lib/web/urlpattern/canonicalize.h"
#include "lib/web/urlpattern/code_points.h"
#include "lib/web/urlpattern/regexp_generation.h"

namespace qorva::web::urlpattern {
namespace {

// Base URL text is literal, so for a pattern its syntax characters are escaped: "/a+b" becomes
// "/a\+b" and no modifier arises.
std::string base_url_string(std::string_view value, InitType type) {
  if (type != InitType::Pattern) return std::string(value);
  return to_utf8(escape_pattern_string(to_code_points(value)));
}

bool is_absolute_pathname(std::string_view input, InitType type) {
  if (input.empty()) return false;
  if (input[0] == '/') return true;
  // A pattern may also have its leading slash behind an escape or a brace, as in "\/a" or "{/a}?";
  // in an input those characters are ordinary text. The size check protects input[1].
  if (type == InitType::Url || input.size() < 2) return false;
  return (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

Result<std::string> for_type(InitType type, std::string value,
                             Result<std::string> (*canonicalize)(std::string_view)) {
  if (type == InitType::Pattern) return value;
  return canonicalize(value);
}

}  // namespace

Result<UrlPatternInit> process_init(const UrlPatternInit& init, InitType type,
                                    const UrlPatternInit& defaults) {
  UrlPatternInit result = defaults;
  result.base_url.reset();
  std::optional<Url> base;
  if (init.base_url) {
    auto parsed = parse_url(*init.base_url);
    if (!parsed) return fail("invalid base URL: " + parsed.error().message);
    base = std::move(*parsed);
    const Url& b = *base;
    // A component is inherited only if init sets neither it nor anything else its condition names.
    // With only a pathname in init, protocol, hostname and port come from the base, while search
    // and hash keep their defaults.
    if (!init.protocol) result.protocol = base_url_string(b.scheme, type);
    // Credentials are not inherited by patterns, so they stay at the defaults unless init gives
    // them.
    if (type != InitType::Pattern && !init.protocol && !init.hostname && !init.port && !init.username) {
      result.username = base_url_string(b.username, type);
    }
    if (type != InitType::Pattern && !init.protocol && !init.hostname && !init.port && !init.username &&
        !init.password) {
      result.password = base_url_string(b.password, type);
    }
    if (!init.protocol && !init.hostname) result.hostname = base_url_string(b.host.value_or(""), type);
    if (!init.protocol && !init.hostname && !init.port) {
      // A base without a port is recorded as "", not left absent, so it differs from a component
      // nobody specified.
      result.port = b.port ? std::to_string(*b.port) : std::string();
    }
    if (!init.protocol && !init.hostname && !init.port && !init.pathname) {
      result.pathname = base_url_string(b.pathname(), type);
    }
    if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search) {
      result.search = base_url_string(b.query.value_or(""), type);
    }
    if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search && !init.hash) {
      result.hash = base_url_string(b.fragment.value_or(""), type);
    }
  }
  if (init.protocol) {
    std::string value = *init.protocol;
    if (!value.empty() && value.back() == ':') value.pop_back();
    auto r = for_type(type, std::move(value), canonicalize_protocol);
    if (!r) return std::unexpected(r.error());
    result.protocol = std::move(*r);
  }
  if (init.username) {
    auto r = for_type(type, *init.username, canonicalize_username);
    if (!r) return std::unexpected(r.error());
    result.username = std::move(*r);
  }
  if (init.password) {
    auto r = for_type(type, *init.password, canonicalize_password);
    if (!r) return std::unexpected(r.error());
    result.password = std::move(*r);
  }
  if (init.hostname) {
    auto r = for_type(type, *init.hostname, canonicalize_hostname);
    if (!r) return std::unexpected(r.error());
    result.hostname = std::move(*r);
  }
  if (init.port) {
    if (type == InitType::Pattern) {
      result.port = *init.port;
    } else {
      auto r = canonicalize_port(
          *init.port, result.protocol ? std::optional<std::string_view>(*result.protocol) : std::nullopt);
      if (!r) return std::unexpected(r.error());
      result.port = std::move(*r);
    }
  }
  if (init.pathname) {
    std::string pathname = *init.pathname;
    // Everything up to the base path's last slash is put in front: base "/a/b" with "c" gives
    // "/a/c", and an empty pathname gives "/a/". For patterns the base part is escaped before
    // joining, while the given part keeps its syntax.
    if (base && !base->opaque_path && !is_absolute_pathname(pathname, type)) {
      const std::string base_path = base_url_string(base->pathname(), type);
      const std::size_t slash = base_path.rfind('/');
      if (slash != std::string::npos) pathname = base_path.substr(0, slash + 1) + pathname;
    }
    if (type == InitType::Url) {
      // A missing protocol is treated like a special scheme; only a non-empty, non-special one
      // selects the opaque form.
      const std::string protocol = result.protocol.value_or("");
      auto r = protocol.empty() || is_special_scheme(protocol) ? canonicalize_pathname(pathname)
                                                               : canonicalize_opaque_pathname(pathname);
      if (!r) return std::unexpected(r.error());
      pathname = std::move(*r);
    }
    result.pathname = std::move(pathname);
  }
  if (init.search) {
    std::string value = *init.search;
    // One leading "?" is dropped, for patterns as well, so "?q" and "q" give the same value.
    if (!value.empty() && value.front() == '?') value.erase(0, 1);
    auto r = for_type(type, std::move(value), canonicalize_search);
    if (!r) return std::unexpected(r.error());
    result.search = std::move(*r);
  }
  if (init.hash) {
    std::string value = *init.hash;
    if (!value.empty() && value.front() == '#') value.erase(0, 1);
    auto r = for_type(type, std::move(value), canonicalize_hash);
    if (!r) return std::unexpected(r.error());
    result.hash = std::move(*r);
  }
  return result;
}

}  // namespace qorva::web::urlpattern
