// The URL record's getters and the URL serializer.

#include <charconv>

#include "lib/web/url/url_internal.h"

namespace qorva::web {
namespace {

void append_port(std::string& out, std::uint16_t port) {
  // A 16-bit port has at most five digits ("65535"), so to_chars cannot run out of room.
  char digits[8];
  const auto r = std::to_chars(digits, digits + sizeof digits, port);
  out.append(digits, r.ptr);
}

void append_path(std::string& out, const Url& url) {
  if (url.opaque_path) {
    out += *url.opaque_path;
    return;
  }
  // Each segment brings its own slash: no segments give "", one empty segment gives "/", and "a"
  // followed by an empty one gives "/a/".
  for (const std::string& segment : url.path) {
    out.push_back('/');
    out += segment;
  }
}

}  // namespace

bool is_special_scheme(std::string_view scheme) {
  // file is special but has no default port, so it is named on its own.
  return default_port(scheme).has_value() || scheme == "file";
}

// The comparison is case-sensitive, so the scheme must already be lowercase. Its length picks the
// few names worth comparing.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  switch (scheme.size()) {
    case 2:
      if (scheme == "ws") return 80;
      break;
    case 3:
      if (scheme == "ftp") return 21;
      if (scheme == "wss") return 443;
      break;
    case 4:
      if (scheme == "http") return 80;
      break;
    case 5:
      if (scheme == "https") return 443;
      break;
    default: break;
  }
  return std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme); }

bool Url::has_credentials() const { return !username.empty() || !password.empty(); }

std::string Url::href() const {
  std::string out;
  // A hint only: path text is not counted, so a long path may still grow the string.
  out.reserve(scheme.size() + username.size() + password.size() + (host ? host->size() : 0) +
              (query ? query->size() : 0) + (fragment ? fragment->size() : 0) + 32);
  out += scheme;
  out.push_back(':');
  if (host) {
    out += "//";
    // A password without a username still prints its colon, as in ":pw@".
    if (has_credentials()) {
      out += username;
      if (!password.empty()) {
        out.push_back(':');
        out += password;
      }
      out.push_back('@');
    }
    out += *host;
    if (port) {
      out.push_back(':');
      append_port(out, *port);
    }
  } else if (!opaque_path && path.size() > 1 && path.front().empty()) {
    // Keeps "//" at the start of the path from reading as an authority.
    out += "/.";
  }
  append_path(out, *this);
  if (query) {
    out.push_back('?');
    out += *query;
  }
  if (fragment) {
    out.push_back('#');
    out += *fragment;
  }
  return out;
}

std::string Url::protocol() const { return scheme + ":"; }

std::string Url::hostname() const { return host.value_or(std::string()); }

std::string Url::host_and_port() const {
  if (!host) return {};
  std::string out = *host;
  if (port) {
    out.push_back(':');
    append_port(out, *port);
  }
  return out;
}

std::string Url::port_text() const {
  std::string out;
  if (port) append_port(out, *port);
  return out;
}

std::string Url::pathname() const {
  // Lacks the "/." that href() may insert: a hostless path of "" and "x" reads "//x" here and
  // "/.//x" there.
  std::string out;
  append_path(out, *this);
  return out;
}

std::string Url::search() const {
  // A present but empty query gives "" here, while href() still writes its '?'.
  if (!query || query->empty()) return {};
  return "?" + *query;
}

std::string Url::hash() const {
  if (!fragment || fragment->empty()) return {};
  return "#" + *fragment;
}

std::string Url::origin() const {
  if (scheme == "blob") {
    // A blob URL's origin is that of the URL in its path, for http(s) URLs only.
    auto inner = parse_url(pathname(), static_cast<const Url*>(nullptr));
    // The recursion goes one level deep, since the inner scheme is http or https by then.
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
    return "null";
  }
  // file is special too but is not listed, so its origin is "null", like that of other schemes.
  if (scheme == "ftp" || scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss") {
    std::string out = scheme + "://" + host.value_or(std::string());
    if (port) {
      out.push_back(':');
      append_port(out, *port);
    }
    return out;
  }
  return "null";
}

}  // namespace qorva::web
