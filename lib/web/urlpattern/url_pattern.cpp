// UrlPattern: construction from a constructor string or an init, and matching. The component
// regexps run on PCRE2; ecma_regexp.cpp lists where PCRE2 differs from ECMAScript and how the
// translation bridges it. A UrlPattern is immutable: test() and exec() are safe on any thread.

#include "lib/web/urlpattern/url_pattern.h"

#include <algorithm>
#include <array>

#include "lib/web/url/url.h"
#include "lib/web/urlpattern/canonicalize.h"
#include "lib/web/urlpattern/component.h"
#include "lib/web/urlpattern/process_init.h"
#include "lib/web/urlpattern/special_scheme.h"

namespace qorva::web {

using urlpattern::Component;

// Owned through a pointer to a type that is incomplete in the header, which is why the destructor
// and the moves are defined in this file. The pointers from all() point into this struct and last
// as long as it does.
struct UrlPattern::Compiled {
  Component protocol, username, password, hostname, port, pathname, search, hash;
  std::array<const Component*, 8> all() const;
};

UrlPattern::UrlPattern(std::unique_ptr<Compiled> compiled) : compiled_(std::move(compiled)) {}
// Moving leaves the source with a null compiled_, which the getters, test() and exec() dereference
// unchecked. A moved-from pattern may only be destroyed or assigned to.
UrlPattern::UrlPattern(UrlPattern&&) noexcept = default;
UrlPattern& UrlPattern::operator=(UrlPattern&&) noexcept = default;
UrlPattern::~UrlPattern() = default;

namespace {

// Recognizes a leading bracket, bare ("[::1]"), inside a group ("{[::1]}") or escaped ("\["). The
// size check makes h[1] readable.
bool is_ipv6_hostname_pattern(std::string_view h) {
  if (h.size() < 2) return false;
  return h[0] == '[' || ((h[0] == '{' || h[0] == '\\') && h[1] == '[');
}

// Passes on the value alone: no protocol takes part here, and a default port is dealt with
// earlier, in create().
Result<std::string> port_with_protocol(std::string_view value) {
  return urlpattern::canonicalize_port(value);
}

}  // namespace

Result<UrlPattern> UrlPattern::create(std::string_view constructor_string,
                                      std::optional<std::string_view> base_url, UrlPatternOptions options) {
  auto init = parse_constructor_string(constructor_string);
  if (!init) return std::unexpected(init.error());
  // This must look at the init before the base is added: a string such as "/books" names no
  // protocol and can only be completed from a base.
  if (!base_url && !init->protocol)
    return fail("invalid pattern: a relative constructor string needs a base URL");
  if (base_url) init->base_url = std::string(*base_url);
  return create(*init, options);
}

Result<UrlPattern> UrlPattern::create(const UrlPatternInput& input, UrlPatternOptions options) {
  // A URL string takes precedence, and an init given beside it is ignored. With neither, an empty
  // init is compiled.
  if (input.url) {
    return create(*input.url,
                  input.base_url ? std::optional<std::string_view>(*input.base_url) : std::nullopt, options);
  }
  if (input.base_url) return fail("invalid pattern: a base URL cannot be given with an init");
  return create(input.init.value_or(UrlPatternInit{}), options);
}

// The other overloads end up here. The init is processed, gaps become wildcards, and the
// components are compiled one by one into a fresh Compiled; the first failure returns its error
// and discards what was built so far.
Result<UrlPattern> UrlPattern::create(const UrlPatternInit& init, UrlPatternOptions options) {
  auto processed = urlpattern::process_init(init, urlpattern::InitType::Pattern, UrlPatternInit{});
  if (!processed) return std::unexpected(processed.error());
  UrlPatternInit& p = *processed;
  // Only absent members become "*"; an empty string is a value and stays. After this loop all
  // eight members can be dereferenced without a check.
  for (auto* member :
       {&p.protocol, &p.username, &p.password, &p.hostname, &p.port, &p.pathname, &p.search, &p.hash}) {
    if (!*member) *member = "*";
  }
  // The URL Standard drops a scheme's default port when parsing, so a pattern with "https" and
  // "443" has to expect an empty port to match such a URL. This works on the literal protocol
  // text; a protocol written as a wildcard or group is not a scheme name and keeps its port.
  if (is_special_scheme(*p.protocol)) {
    const auto port = default_port(*p.protocol);
    if (port && *p.port == std::to_string(*port)) p.port = "";
  }
  using namespace urlpattern;
  auto compiled = std::make_unique<Compiled>();
  auto compile = [](Component& out, const std::string& value, const EncodingCallback& encode,
                    const PatternOptions& o) -> Result<void> {
    // out is assigned only on success, and the error is handed up unchanged.
    auto c = Component::compile(value, encode, o);
    if (!c) return std::unexpected(c.error());
    out = std::move(*c);
    return {};
  };
  // ignore_case reaches the pathname, search and hash. Protocol, username, password, hostname and
  // port are compiled without it.
  PatternOptions compile_options = default_options();
  compile_options.ignore_case = options.ignore_case;
  // The protocol has to be compiled before the pathname, whose options depend on what this
  // component matches.
  if (auto r = compile(compiled->protocol, *p.protocol, canonicalize_protocol, default_options()); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = compile(compiled->username, *p.username, canonicalize_username, default_options()); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = compile(compiled->password, *p.password, canonicalize_password, default_options()); !r) {
    return std::unexpected(r.error());
  }
  // The choice is made from the pattern text, since the pattern has not been compiled yet.
  const EncodingCallback host_encoding =
      is_ipv6_hostname_pattern(*p.hostname) ? canonicalize_ipv6_hostname : canonicalize_hostname;
  if (auto r = compile(compiled->hostname, *p.hostname, host_encoding, hostname_options()); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = compile(compiled->port, *p.port, port_with_protocol, default_options()); !r) {
    return std::unexpected(r.error());
  }
  Result<void> path;
  // Asks the compiled protocol instead of comparing text, so "http{s}?" and "*" count as special
  // too and get the segmented pathname.
  if (matches_special_scheme(compiled->protocol)) {
    PatternOptions path_options = pathname_options();
    // path_options starts from pathname_options(), not from compile_options, so the flag has to be
    // copied again.
    path_options.ignore_case = options.ignore_case;
    path = compile(compiled->pathname, *p.pathname, canonicalize_pathname, path_options);
  } else {
    path = compile(compiled->pathname, *p.pathname, canonicalize_opaque_pathname, compile_options);
  }
  if (!path) return std::unexpected(path.error());
  if (auto r = compile(compiled->search, *p.search, canonicalize_search, compile_options); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = compile(compiled->hash, *p.hash, canonicalize_hash, compile_options); !r) {
    return std::unexpected(r.error());
  }
  return UrlPattern(std::move(compiled));
}

namespace {

using Values = std::array<std::string, 8>;  // protocol ... hash

// The component values of what is matched; nullopt when it is no URL (which matches nothing).
Result<std::optional<Values>> input_values(const UrlPatternInput& input) {
  // Failure and nullopt differ: a base URL beside an init is an error for the caller, while an
  // init or URL that cannot be processed is simply no match.
  if (!input.url) {
    if (input.base_url) return fail("a base URL cannot be given with an init");
    // Empty strings serve as defaults for the eight components. The dereferences below are
    // unchecked and rely on process_init returning all of them filled.
    const UrlPatternInit empty_values{"", "", "", "", "", "", "", "", std::nullopt};
    auto applied = urlpattern::process_init(input.init.value_or(UrlPatternInit{}), urlpattern::InitType::Url,
                                            empty_values);
    if (!applied) return std::optional<Values>();
    return std::optional<Values>(Values{*applied->protocol, *applied->username, *applied->password,
                                        *applied->hostname, *applied->port, *applied->pathname,
                                        *applied->search, *applied->hash});
  }
  Result<Url> url =
      input.base_url ? parse_url(*input.url, std::string_view(*input.base_url)) : parse_url(*input.url);
  if (!url) return std::optional<Values>();
  // Absent parts become empty strings, so a pattern cannot tell a URL without a query from one
  // with an empty query.
  return std::optional<Values>(Values{url->scheme, url->username, url->password, url->host.value_or(""),
                                      url->port ? std::to_string(*url->port) : std::string(), url->pathname(),
                                      url->query.value_or(""), url->fragment.value_or("")});
}

}  // namespace

// The order has to stay that of Values and of outputs in exec(), because the loops pair the three
// by index.
std::array<const Component*, 8> UrlPattern::Compiled::all() const {
  return {&protocol, &username, &password, &hostname, &port, &pathname, &search, &hash};
}

Result<std::optional<UrlPatternResult>> UrlPattern::exec(const UrlPatternInput& input) const {
  auto values = input_values(input);
  if (!values) return std::unexpected(values.error());
  if (!*values) return std::optional<UrlPatternResult>();
  UrlPatternResult result;
  // These point into the local result, which must not be moved before the loop has finished.
  const std::array<UrlPatternComponentResult*, 8> outputs{
      &result.protocol, &result.username, &result.password, &result.hostname,
      &result.port,     &result.pathname, &result.search,   &result.hash};
  const auto components = compiled_->all();
  for (std::size_t i = 0; i < components.size(); ++i) {
    auto groups = components[i]->match((**values)[i]);
    // One component that does not match decides the whole; results already stored for earlier ones
    // are dropped with the local.
    if (!groups) return std::optional<UrlPatternResult>();
    // The input is moved out only after match() has read it.
    outputs[i]->input = std::move((**values)[i]);
    outputs[i]->groups = std::move(*groups);
  }
  return std::optional<UrlPatternResult>(std::move(result));
}

// Walks the components as exec() does, with the same errors, but collects no groups and stops at
// the first mismatch.
Result<bool> UrlPattern::test(const UrlPatternInput& input) const {
  auto values = input_values(input);
  if (!values) return std::unexpected(values.error());
  if (!*values) return false;
  const auto components = compiled_->all();
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (!components[i]->matches((**values)[i])) return false;
  }
  return true;
}

const std::string& UrlPattern::protocol() const { return compiled_->protocol.pattern_string(); }
const std::string& UrlPattern::username() const { return compiled_->username.pattern_string(); }
const std::string& UrlPattern::password() const { return compiled_->password.pattern_string(); }
const std::string& UrlPattern::hostname() const { return compiled_->hostname.pattern_string(); }
const std::string& UrlPattern::port() const { return compiled_->port.pattern_string(); }
const std::string& UrlPattern::pathname() const { return compiled_->pathname.pattern_string(); }
const std::string& UrlPattern::search() const { return compiled_->search.pattern_string(); }
const std::string& UrlPattern::hash() const { return compiled_->hash.pattern_string(); }

// True as soon as one of the eight components reports a regexp group.
bool UrlPattern::has_regexp_groups() const {
  return std::ranges::any_of(compiled_->all(), [](const Component* c) { return c->has_regexp_groups(); });
}

}  // namespace qorva::web
