// The URL API's setters. Each runs the parser with a state override on the record itself;
// a failed run keeps whatever it already changed, which is how the URL API behaves, and
// the setters report nothing. Values of 4 GiB or more are ignored unread.

#include "lib/web/url/url_internal.h"

namespace qorva::web {
namespace {

// Changes one part of an existing record from a caller's text. A setter turns away oversized
// input, then checks that the record can hold the part, then empties or creates the target field,
// and last hands the text to run_override with the state for that part. Username and password
// bypass the parser and are percent-encoded straight into the record, while set_href parses a
// whole new one. The check below guards credentials and ports, which need a non-empty host and a
// scheme other than file.
bool cannot_have_credentials_or_port(const Url& url) {
  return !url.host || url.host->empty() || url.scheme == "file";
}

void run_override(Url& url, std::string_view value, UrlState state) {
  (void)parse_with_override(value, url, state);
}

}  // namespace

void set_href(Url& url, std::string_view value) {
  if (detail::too_long(value)) return;
  // Parses into a separate record and moves it in only on success, so a bad value leaves url
  // whole, unlike the override setters.
  if (auto parsed = parse_url(value, static_cast<const Url*>(nullptr))) url = std::move(*parsed);
}

void set_protocol(Url& url, std::string_view value) {
  if (detail::too_long(value)) return;
  std::string input;
  input.reserve(value.size() + 1);
  input.append(value);
  // The scheme state commits only at a ':'. It also stops there, so "https" and "https:x" have the
  // same effect.
  input.push_back(':');
  run_override(url, input, UrlState::SchemeStart);
}

void set_username(Url& url, std::string_view value) {
  if (detail::too_long(value) || cannot_have_credentials_or_port(url)) return;
  url.username.clear();
  // This call appends, hence the clear before it. A ':' or '@' in the value is encoded, so "a:b"
  // is stored as "a%3Ab".
  percent_encode_append(url.username, value, PercentEncodeSet::Userinfo);
}

void set_password(Url& url, std::string_view value) {
  if (detail::too_long(value) || cannot_have_credentials_or_port(url)) return;
  url.password.clear();
  percent_encode_append(url.password, value, PercentEncodeSet::Userinfo);
}

void set_host(Url& url, std::string_view value) {
  if (detail::too_long(value)) return;
  if (url.opaque_path) return;
  run_override(url, value, UrlState::Host);
}

void set_hostname(Url& url, std::string_view value) {
  if (detail::too_long(value)) return;
  if (url.opaque_path) return;
  // Unlike Host, this state fails at a ':' outside brackets before storing anything, so on a
  // non-file URL "h:80" changes nothing here, while set_host takes both host and port.
  run_override(url, value, UrlState::Hostname);
}

void set_port(Url& url, std::string_view value) {
  if (detail::too_long(value)) return;
  if (cannot_have_credentials_or_port(url)) return;
  // The port state fails under an override when it finds no digits, so removing the port must be
  // handled here.
  if (value.empty()) {
    url.port.reset();
    return;
  }
  run_override(url, value, UrlState::Port);
}

void set_pathname(Url& url, std::string_view value) {
  if (detail::too_long(value)) return;
  if (url.opaque_path) return;
  url.path.clear();
  run_override(url, value, UrlState::PathStart);
}

void set_search(Url& url, std::string_view value) {
  if (detail::too_long(value)) return;
  if (value.empty()) {
    url.query.reset();
    return;
  }
  if (value.front() == '?') value.remove_prefix(1);
  // "" removes the query, but a lone "?" gets this far and makes it present and empty.
  url.query.emplace();
  run_override(url, value, UrlState::Query);
}

void set_hash(Url& url, std::string_view value) {
  if (detail::too_long(value)) return;
  if (value.empty()) {
    url.fragment.reset();
    return;
  }
  if (value.front() == '#') value.remove_prefix(1);
  url.fragment.emplace();
  run_override(url, value, UrlState::Fragment);
}

}  // namespace qorva::web
