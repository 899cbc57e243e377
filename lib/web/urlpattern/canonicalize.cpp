/*
 * Brings one component value at a time to its canonical form by writing it into a throwaway URL
 * record and reading the field back. Protocols go through a full parse, credentials through the
 * record's setters, and the rest through the parser started in the matching state. IPv6 hostname
 * text is the exception: it is checked and lowercased by hand. An empty value returns empty before
 * any parsing, and a parser failure becomes the caller's error.
 */
#include "lib/web/urlpattern/canonicalize.h"

#include "lib/web/url/url.h"

namespace qorva::web::urlpattern {
namespace {

Url dummy_url() {
  // A constant that always parses; the empty record is a safe fallback all the same.
  auto url = parse_url("https://dummy.invalid/");
  return url ? std::move(*url) : Url{};
}

Result<void> run_override(std::string_view value, Url& url, UrlState state) {
  // Only failure matters: the outcome value is dropped, and a half-written record dies with the
  // caller.
  auto r = parse_with_override(value, url, state);
  if (!r) return fail("invalid pattern component: " + r.error().message);
  return {};
}

}  // namespace

Result<std::string> canonicalize_protocol(std::string_view value) {
  if (value.empty()) return std::string();
  auto url = parse_url(std::string(value) + "://dummy.invalid/");
  if (!url) return fail("invalid protocol: " + url.error().message);
  return url->scheme;
}

Result<std::string> canonicalize_username(std::string_view value) {
  if (value.empty()) return std::string();
  Url url = dummy_url();
  set_username(url, value);
  return url.username;
}

Result<std::string> canonicalize_password(std::string_view value) {
  if (value.empty()) return std::string();
  Url url = dummy_url();
  set_password(url, value);
  return url.password;
}

Result<std::string> canonicalize_hostname(std::string_view value) {
  if (value.empty()) return std::string();
  Url url = dummy_url();
  if (auto r = run_override(value, url, UrlState::Hostname); !r) return std::unexpected(r.error());
  return url.host.value_or(std::string());
}

Result<std::string> canonicalize_ipv6_hostname(std::string_view value) {
  std::string result;
  result.reserve(value.size());
  for (char c : value) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    // Only the characters are checked, not the layout, so "[2001:DB8" passes and comes out as
    // "[2001:db8".
    if (!hex && c != '[' && c != ']' && c != ':') return fail("invalid IPv6 hostname pattern");
    result.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return result;
}

Result<std::string> canonicalize_port(std::string_view value, std::optional<std::string_view> protocol) {
  if (value.empty()) return std::string();
  Url url = dummy_url();
  // Without a protocol no port is a default one: the fixed "443" of a pattern "443*" stays.
  url.scheme = protocol ? std::string(*protocol) : std::string();
  if (auto r = run_override(value, url, UrlState::Port); !r) return std::unexpected(r.error());
  // The text has gone through a number, so "0080" comes back as "80". A port that is the
  // protocol's default is not stored and gives an empty string.
  return url.port ? std::to_string(*url.port) : std::string();
}

Result<std::string> canonicalize_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  const bool leading_slash = value.front() == '/';
  // The "-" keeps a leading dot segment from being resolved: ".." alone would vanish, but "-.." is
  // an ordinary segment. Both added characters are cut off again below.
  std::string modified = leading_slash ? std::string() : std::string("/-");
  modified += value;
  Url url = dummy_url();
  // The dummy's path holds one empty segment, which would put an extra '/' in front of the result.
  url.path.clear();
  if (auto r = run_override(modified, url, UrlState::PathStart); !r) return std::unexpected(r.error());
  std::string result = url.pathname();
  // "a/.." resolves to "/", which is shorter than the prefix, hence the length check.
  if (!leading_slash) result = result.size() >= 2 ? result.substr(2) : std::string();
  return result;
}

Result<std::string> canonicalize_opaque_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  Url url;
  url.opaque_path = std::string();
  if (auto r = run_override(value, url, UrlState::OpaquePath); !r) return std::unexpected(r.error());
  return url.pathname();
}

Result<std::string> canonicalize_search(std::string_view value) {
  if (value.empty()) return std::string();
  // A record without a scheme is not special, so query() encodes with the Query set, whatever the
  // pattern's protocol is.
  Url url;
  url.query = std::string();
  if (auto r = run_override(value, url, UrlState::Query); !r) return std::unexpected(r.error());
  return url.query.value_or(std::string());
}

Result<std::string> canonicalize_hash(std::string_view value) {
  if (value.empty()) return std::string();
  Url url;
  url.fragment = std::string();
  if (auto r = run_override(value, url, UrlState::Fragment); !r) return std::unexpected(r.error());
  return url.fragment.value_or(std::string());
}

}  // namespace qorva::web::urlpattern
