#pragma once
// AccessPolicy: which page may run which command. Built once with the settings and never
// changed afterwards; resolve() may be called from any thread and holds the policy's one lock
// for the duration of a single resolution.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/base/result.h"
#include "lib/web/urlpattern/url_pattern.h"

namespace qorva::settings {

// The caller's origin as the bridge classified it: a page the shell serves itself, or a
// remote page with its full URL.
struct LocalOrigin {};
struct RemoteOrigin {
  std::string url;  // serialized URL of the calling page
};
using CallerOrigin = std::variant<LocalOrigin, RemoteOrigin>;

// Which pages one grant covers.
class OriginContext {
 public:
  static OriginContext local();
  // Compiles `pattern` as a remote context (see compile_remote_pattern).
  static Result<OriginContext> remote(std::string_view pattern);

  bool is_local() const { return !pattern_; }
  bool matches(const CallerOrigin& origin) const;
  const web::UrlPattern* pattern() const { return pattern_.get(); }

 private:
  std::shared_ptr<const web::UrlPattern> pattern_;  // null for the local context
};

struct AccessEntry {
  OriginContext origin;
  std::vector<std::string> windows;    // glob patterns over window labels
  std::vector<std::string> webviews;   // glob patterns over web-view labels
  std::optional<std::uint64_t> scope;  // id into the command scopes
};

// The remote pattern's three compile steps: constructor string; hostname without port gives
// an empty port; empty/absent search and hash and an empty, absent or "/" pathname become "*".
Result<web::UrlPattern> compile_remote_pattern(std::string_view pattern);

class AccessPolicy {
 public:
  using Map = std::map<std::string, std::vector<AccessEntry>, std::less<>>;

  AccessPolicy(Map allowed, Map denied, bool own_command_manifest);
  AccessPolicy(const AccessPolicy&) = delete;
  AccessPolicy& operator=(const AccessPolicy&) = delete;

  // The entries that grant `command` to the caller, in list order; empty means no access.
  std::vector<AccessEntry> resolve(std::string_view command, std::string_view window,
                                   std::string_view webview, const CallerOrigin& origin) const;

  // The build declares permissions for the program's own commands.
  bool own_command_manifest() const { return own_command_manifest_; }
  const Map& allowed() const { return allowed_; }
  const Map& denied() const { return denied_; }

 private:
  Map allowed_;
  Map denied_;
  bool own_command_manifest_;
  mutable std::mutex lock_;
};

// The policy this program ships: bench_report and open_external for window "main", to local
// pages and to "https://<host>/*".
Result<std::unique_ptr<AccessPolicy>> shipped_access_policy(std::string_view host);

}  // namespace qorva::settings
