#pragma once
// WHATWG URL Standard: the URL record, the basic URL parser and the serializer.
//
// Failures carry one of the texts the launch address reports: "empty host",
// "invalid international domain name", "invalid port number", "invalid IPv4 address",
// "invalid IPv6 address", "invalid domain character", "relative URL without a base",
// "URLs more than 4 GB are not supported", plus the few further texts listed in url.cpp.
//
// Input is UTF-8; ill-formed sequences are read as U+FFFD, as a browser's string conversion
// does. Inputs of 4 GiB or more are refused before they are read. Every function here is
// reentrant and may run on any thread; a Url is a plain value with no shared state.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"

namespace qorva::web {

// The states of the basic URL parser; a state override runs the parser on an existing
// record from one of them, as the URL setters and URL Pattern canonicalization do.
enum class UrlState {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Hostname,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

struct Url {
  std::string scheme;                      // without the trailing ':'
  std::string username;                    // percent-encoded
  std::string password;                    // percent-encoded
  std::optional<std::string> host;         // serialized host; nullopt is the null host
  std::optional<std::uint16_t> port;       // nullopt is the null port (also for default ports)
  std::vector<std::string> path;           // segments, when the path is not opaque
  std::optional<std::string> opaque_path;  // set for URLs with an opaque path
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool is_special() const;
  bool has_credentials() const;

  // The URL API's getters.
  std::string href() const;  // the URL serializer (with the fragment)
  std::string protocol() const;
  std::string hostname() const;
  std::string host_and_port() const;  // the `host` getter
  std::string port_text() const;      // the `port` getter
  std::string pathname() const;
  std::string search() const;
  std::string hash() const;
  std::string origin() const;  // ASCII serialization; "null" for opaque origins
};

// The basic URL parser without state override: parse `input` against an optional base.
Result<Url> parse_url(std::string_view input, const Url* base = nullptr);
// Convenience: parse `base` first (its failure is returned), then `input` against it.
Result<Url> parse_url(std::string_view input, std::string_view base);

// The outcome of running the parser with a state override on an existing record. Unchanged
// means the scheme state declined the new scheme (special to non-special or back, "file"
// for a URL with credentials or a port, or a file URL with an empty host) and left the
// record as it was; every other successful run reports Changed.
enum class OverrideOutcome { Changed, Unchanged };
// Runs the basic URL parser on `url` starting in `state_override`, as the setters do. The
// input is not trimmed (tabs and newlines are still removed). A failure leaves `url` in
// whatever state the Standard leaves it (callers that need it untouched use a copy).
Result<OverrideOutcome> parse_with_override(std::string_view input, Url& url, UrlState state_override);

// The URL setters (setters_tests.json); they change nothing where the Standard says so.
void set_href(Url& url, std::string_view value);  // no-op on failure
void set_protocol(Url& url, std::string_view value);
void set_username(Url& url, std::string_view value);
void set_password(Url& url, std::string_view value);
void set_host(Url& url, std::string_view value);
void set_hostname(Url& url, std::string_view value);
void set_port(Url& url, std::string_view value);
void set_pathname(Url& url, std::string_view value);
void set_search(Url& url, std::string_view value);
void set_hash(Url& url, std::string_view value);

// Host parsing and domain-to-ASCII (UTS #46 through ICU with the URL Standard's options).
Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);
Result<std::string> parse_host(std::string_view input, bool is_opaque);  // serialized host
bool is_special_scheme(std::string_view scheme);
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Percent-encoding sets of the URL Standard, shared with URL Pattern canonicalization.
enum class PercentEncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo, Component };
void percent_encode_append(std::string& out, std::string_view input, PercentEncodeSet set);
std::string percent_decode(std::string_view input);  // bytes; no UTF-8 check; "" for 4 GiB or more

}  // namespace qorva::web
