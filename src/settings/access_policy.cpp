/*
 * Decides which entries let a page run a command. Patterns are compiled when a context is made,
 * and resolve() then tests the caller's origin against them, going through the command's denied
 * entries before its allowed ones. A context without a pattern stands for local pages, so a remote
 * caller never matches it, nor a local caller a remote one.
 */
#include "src/settings/access_policy.h"

#include <algorithm>

#include "lib/web/glob/glob.h"

namespace qorva::settings {

OriginContext OriginContext::local() { return OriginContext{}; }

Result<OriginContext> OriginContext::remote(std::string_view pattern) {
  auto compiled = compile_remote_pattern(pattern);
  if (!compiled) return std::unexpected(compiled.error());
  OriginContext ctx;
  // Copies of the context share this one compiled pattern.
  ctx.pattern_ = std::make_shared<const web::UrlPattern>(std::move(*compiled));
  return ctx;
}

bool OriginContext::matches(const CallerOrigin& origin) const {
  if (const auto* remote = std::get_if<RemoteOrigin>(&origin)) {
    if (!pattern_) return false;
    web::UrlPatternInput input;
    input.url = remote->url;
    auto hit = pattern_->test(input);
    // An error while matching counts as no match.
    return hit && *hit;
  }
  return !pattern_;
}

Result<web::UrlPattern> compile_remote_pattern(std::string_view pattern) {
  auto init = web::parse_constructor_string(pattern);
  if (!init) return std::unexpected(init.error());
  // An absent component would act as a wildcard and admit every port; an empty one admits only the
  // scheme's default port.
  if (init->hostname && !init->port) init->port.emplace();
  auto empty = [](const std::optional<std::string>& c) { return !c || c->empty(); };
  if (empty(init->search)) init->search.emplace("*");
  if (empty(init->hash)) init->hash.emplace("*");
  // A pattern that names just a host, with or without the final slash, thus covers all its paths.
  if (empty(init->pathname) || *init->pathname == "/") init->pathname.emplace("*");
  return web::UrlPattern::create(*init);
}

AccessPolicy::AccessPolicy(Map allowed, Map denied, bool own_command_manifest)
    : allowed_(std::move(allowed)), denied_(std::move(denied)), own_command_manifest_(own_command_manifest) {}

std::vector<AccessEntry> AccessPolicy::resolve(std::string_view command, std::string_view window,
                                               std::string_view webview, const CallerOrigin& origin) const {
  std::lock_guard guard(lock_);
  // A denial looks at the origin alone: one matching entry refuses the command in every window and
  // web view, whatever its label lists say.
  if (auto d = denied_.find(command); d != denied_.end()) {
    for (const auto& entry : d->second) {
      if (entry.origin.matches(origin)) return {};
    }
  }
  auto a = allowed_.find(command);
  if (a == allowed_.end()) return {};
  auto any_match = [](const std::vector<std::string>& globs, std::string_view label) {
    return std::ranges::any_of(globs, [&](const std::string& g) { return web::glob_match(g, label); });
  };
  std::vector<AccessEntry> grants;
  for (const auto& entry : a->second) {
    if (!entry.origin.matches(origin)) continue;
    // Either list is enough. An entry with windows {"main"} and no web views grants every web view
    // in "main", since an empty list matches nothing.
    if (any_match(entry.webviews, webview) || any_match(entry.windows, window)) {
      grants.push_back(entry);
    }
  }
  return grants;
}

Result<std::unique_ptr<AccessPolicy>> shipped_access_policy(std::string_view host) {
  std::string pattern = "https://";
  pattern += host;
  pattern += "/*";
  auto remote = OriginContext::remote(pattern);
  if (!remote) return std::unexpected(remote.error());
  AccessPolicy::Map allowed;
  for (const char* command : {"bench_report", "open_external"}) {
    allowed[command] = {
        AccessEntry{OriginContext::local(), {"main"}, {}, std::nullopt},
        AccessEntry{*remote, {"main"}, {}, std::nullopt},
    };
  }
  return std::make_unique<AccessPolicy>(std::move(allowed), AccessPolicy::Map{}, true);
}

}  // namespace qorva::settings
