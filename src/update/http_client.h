#pragma once
// One HTTP GET over libcurl, as the updater needs it: a fresh client set-up per request, https
// only for the request and every redirect unless insecure transport is allowed, certificate and
// host-name checks on unless switched off, CA trust from SSL_CERT_FILE / SSL_CERT_DIR when set.
//
// Thread rules: a request object is used by one thread; any number may run at once.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/result.h"

namespace qorva::update {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The User-Agent of every updater request: the update component's own name and version (the
// component is versioned on its own, not with the application).
inline constexpr const char* kUpdaterUserAgent = "qorva-updater/0.1.1";

struct HttpSetup {
  std::string user_agent = kUpdaterUserAgent;
  bool allow_insecure_transport = false;  // "dangerousInsecureTransportProtocol"
  bool accept_invalid_certs = false;      // "dangerousAcceptInvalidCerts"
  bool accept_invalid_hostnames = false;  // "dangerousAcceptInvalidHostnames"
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::string> proxy;
  // A transfer (connecting included) that receives less than `stall_bytes` within
  // `stall_timeout` ends as stalled.
  std::chrono::milliseconds stall_timeout{std::chrono::seconds(60)};
  std::uint64_t stall_bytes = 1024;

  // The transport switches, time limit and proxy of a check or of an offer, which carry the
  // same members, so the feed request and the archive download are set up alike.
  template <class Source>
  static HttpSetup from(const Source& source) {
    HttpSetup setup;
    setup.allow_insecure_transport = source.allow_insecure_transport;
    setup.accept_invalid_certs = source.accept_invalid_certs;
    setup.accept_invalid_hostnames = source.accept_invalid_hostnames;
    setup.timeout = source.timeout;
    setup.proxy = source.proxy;
    setup.stall_timeout = source.limits.stall_timeout;
    setup.stall_bytes = source.limits.stall_bytes;
    return setup;
  }
};

// What came back: the final response's status and headers once they arrived (status 0 before),
// and the client's error text when the transfer failed at any point.
struct HttpOutcome {
  long status = 0;
  Headers headers;
  std::optional<std::string> error;

  bool responded() const { return status != 0; }
  // The first header of that name (case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
};

class HttpRequest {
 public:
  // Sets up a client; fails when the set-up is unusable (for example a bad proxy).
  static Result<HttpRequest> create(const HttpSetup& setup);
  HttpRequest(HttpRequest&&) noexcept;
  HttpRequest& operator=(HttpRequest&&) noexcept;
  ~HttpRequest();

  // Sends GET. `on_response` sees the final response's status and headers before any of its body;
  // `on_chunk` then gets the body piece by piece and may return false to stop the transfer.
  // Neither may let an exception out: they run inside libcurl's C frames. An allocation failure
  // of the client's own, or a stall, ends the transfer with an error that says so.
  HttpOutcome get(const std::string& url, const Headers& headers,
                  const std::function<void(const HttpOutcome&)>& on_response,
                  const std::function<bool(std::span<const std::uint8_t>)>& on_chunk);

 private:
  struct State;
  explicit HttpRequest(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The standard reason phrase of an HTTP status code, or "<unknown status code>".
std::string reason_phrase(long status);

}  // namespace qorva::update
