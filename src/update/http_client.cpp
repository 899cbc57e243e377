/*
 * Runs a GET through one libcurl handle and gathers the result in an HttpOutcome. The set-up step
 * fixes the options that stay the same between transfers and registers three static callbacks with
 * a pointer to the heap-held State; get() then resets the per-transfer fields and performs the
 * transfer. Meanwhile the header callback collects lines, the body callback announces the response
 * before passing on its first piece, and the progress callback watches for stalls. A callback that
 * runs out of memory or sees a stall records that in abort, which get() turns into the error text.
 */
#include "src/update/http_client.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <mutex>

#include "lib/web/url/url.h"

namespace qorva::update {
namespace {

void global_init() {
  // Requests may be created on several threads at once; call_once makes the others wait until the
  // global set-up has finished.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only ASCII letters are folded, so the result does not depend on the process locale.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A header value as the server sent it: leading blanks and the line ending removed, trailing
// blanks kept, so that a value such as "1024 " is not mistaken for a clean number.
std::string header_value(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // The order matters: a header line ends in "\r\n", so the '\r' is at the end only once the '\n'
  // is gone. "1024 \r\n" becomes "1024 ".
  if (s.ends_with('\n')) s.remove_suffix(1);
  if (s.ends_with('\r')) s.remove_suffix(1);
  return std::string(s);
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return std::string(s);
}

constexpr const char* kOutOfMemory = "not enough memory for the transfer";

std::string seconds_text(std::chrono::milliseconds d) {
  // 60000 ms reads "60 s", while 1500 ms stays "1500 ms" instead of being rounded.
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

}  // namespace

std::optional<std::string> HttpOutcome::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequal(key, name)) return value;
  }
  return std::nullopt;
}

// libcurl keeps raw pointers to this object and to its error buffer, so its address must not
// change. HttpRequest therefore holds it by unique_ptr, and moving a request moves only that
// pointer.
struct HttpRequest::State {
  CURL* curl = nullptr;
  char error[CURL_ERROR_SIZE] = {};
  std::chrono::milliseconds stall_timeout{0};
  std::uint64_t stall_bytes = 0;
  // Per transfer: why one of our callbacks ended it, and the stall watch.
  enum class Abort { none, out_of_memory, stalled } abort = Abort::none;
  std::chrono::steady_clock::time_point mark_time;
  std::uint64_t mark_bytes = 0;
  // Per transfer:
  HttpOutcome outcome;
  Headers pending;  // headers of the response being received
  bool announced = false;
  // Both pointers refer to the arguments of the running get() call and must not be used after it
  // returns.
  const std::function<void(const HttpOutcome&)>* on_response = nullptr;
  const std::function<bool(std::span<const std::uint8_t>)>* on_chunk = nullptr;

  ~State() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }

  // Publishes the status and headers once per transfer. It is reached from the first body piece,
  // or from get() when a successful response had no body; the announced flag makes the second call
  // do nothing.
  void announce() {
    if (announced) return;
    announced = true;
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    outcome.status = code;
    outcome.headers = pending;
    if (*on_response) (*on_response)(outcome);
  }

  // The callbacks run inside libcurl's C frames: no exception may leave them.
  static size_t on_header(char* data, size_t size, size_t count, void* user) noexcept {
    auto* self = static_cast<State*>(user);
    try {
      const std::string_view line(data, size * count);
      if (line.starts_with("HTTP/")) {
        // Without this, headers of a redirect answer would be mixed with those of the final
        // response.
        self->pending.clear();  // a new response (after a redirect or a 100 Continue)
      } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        // A response's headers are bounded by libcurl (100 KiB each, 300 KiB in all).
        self->pending.emplace_back(trim(line.substr(0, colon)), header_value(line.substr(colon + 1)));
      }
      return size * count;
    } catch (...) {
      self->abort = Abort::out_of_memory;
      // A count other than the one passed in tells libcurl to end the transfer.
      return 0;
    }
  }

  static size_t on_body(char* data, size_t size, size_t count, void* user) noexcept {
    auto* self = static_cast<State*>(user);
    try {
      self->announce();
      const std::span<const std::uint8_t> chunk(reinterpret_cast<const std::uint8_t*>(data), size * count);
      // A refusal by on_chunk leaves abort at none, so get() reports libcurl's own text for the
      // failed write.
      if (*self->on_chunk && !(*self->on_chunk)(chunk)) return CURL_WRITEFUNC_ERROR;
      return size * count;
    } catch (...) {
      self->abort = Abort::out_of_memory;
      return CURL_WRITEFUNC_ERROR;
    }
  }

  // Called by libcurl about once a second even while nothing arrives.
  static int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) noexcept {
    auto* self = static_cast<State*>(user);
    const auto now = std::chrono::steady_clock::now();
    const auto bytes = static_cast<std::uint64_t>(received);
    // The clock restarts whenever stall_bytes more have arrived since the mark. With 1024 and a
    // mark at 5000, a total of 6024 moves the mark, while 6023 leaves the old time running. A
    // stall_bytes of 0 makes this true on every call, which turns the watch off.
    if (bytes - self->mark_bytes >= self->stall_bytes) {
      self->mark_time = now;
      self->mark_bytes = bytes;
      return 0;
    }
    if (now - self->mark_time < self->stall_timeout) return 0;
    self->abort = Abort::stalled;
    // Any value but 0 makes libcurl abort the transfer.
    return 1;
  }
};

HttpRequest::HttpRequest(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpRequest::HttpRequest(HttpRequest&&) noexcept = default;
HttpRequest& HttpRequest::operator=(HttpRequest&&) noexcept = default;
HttpRequest::~HttpRequest() = default;

Result<HttpRequest> HttpRequest::create(const HttpSetup& setup) {
  global_init();
  // libcurl takes any proxy text and only fails on use; an unusable one is a set-up error.
  if (setup.proxy) {
    auto proxy = web::parse_url(*setup.proxy);
    if (!proxy) return fail("invalid proxy URL " + *setup.proxy + ": " + proxy.error().message);
    if (proxy->scheme != "http" && proxy->scheme != "https" && proxy->scheme != "socks5" &&
        proxy->scheme != "socks5h") {
      return fail("unsupported proxy scheme " + proxy->scheme);
    }
  }
  auto state = std::make_unique<State>();
  state->stall_timeout = setup.stall_timeout;
  state->stall_bytes = setup.stall_bytes;
  state->curl = curl_easy_init();
  if (state->curl == nullptr) return fail("cannot set up the HTTP client");
  CURL* c = state->curl;
  // The same list is applied to the first request and to redirects, so an https address cannot
  // lead on to http unless insecure transport is allowed.
  const char* protocols = setup.allow_insecure_transport ? "http,https" : "https";
  CURLcode rc = CURLE_OK;
  // Keeps the first failure and ignores later results, so one check after all the options is
  // enough and names the option error that came first.
  const auto set = [&rc](CURLcode r) {
    if (rc == CURLE_OK) rc = r;
  };
  set(curl_easy_setopt(c, CURLOPT_ERRORBUFFER, state->error));
  set(curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols));
  set(curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols));
  set(curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L));
  set(curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L));
  set(curl_easy_setopt(c, CURLOPT_USERAGENT, setup.user_agent.c_str()));
  set(curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, setup.accept_invalid_certs ? 0L : 1L));
  set(curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, setup.accept_invalid_hostnames ? 0L : 2L));
  // Tests trust a throwaway certificate the standard OpenSSL way.
  if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') {
    set(curl_easy_setopt(c, CURLOPT_CAINFO, file));
  }
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != '\0') {
    set(curl_easy_setopt(c, CURLOPT_CAPATH, dir));
  }
  // When no timeout is given, the total time is not limited and only the stall watch ends a slow
  // transfer.
  if (setup.timeout) set(curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(setup.timeout->count())));
  if (setup.proxy) set(curl_easy_setopt(c, CURLOPT_PROXY, setup.proxy->c_str()));
  set(curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &State::on_header));
  set(curl_easy_setopt(c, CURLOPT_HEADERDATA, state.get()));
  set(curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &State::on_body));
  set(curl_easy_setopt(c, CURLOPT_WRITEDATA, state.get()));
  set(curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &State::on_progress));
  set(curl_easy_setopt(c, CURLOPT_XFERINFODATA, state.get()));
  set(curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L));
  if (rc != CURLE_OK) return fail(std::string("cannot set up the HTTP client: ") + curl_easy_strerror(rc));
  return HttpRequest(std::move(state));
}

HttpOutcome HttpRequest::get(const std::string& url, const Headers& headers,
                             const std::function<void(const HttpOutcome&)>& on_response,
                             const std::function<bool(std::span<const std::uint8_t>)>& on_chunk) {
  State& s = *state_;
  // The handle and State may serve several calls, so what the previous transfer left behind is
  // cleared before the next one starts.
  s.outcome = HttpOutcome{};
  s.pending.clear();
  s.announced = false;
  s.on_response = &on_response;
  s.on_chunk = &on_chunk;
  s.error[0] = '\0';
  s.abort = State::Abort::none;
  // The stall time counts from here, so a connection that never opens also ends as stalled.
  s.mark_time = std::chrono::steady_clock::now();
  s.mark_bytes = 0;

  curl_slist* list = nullptr;
  for (const auto& [name, value] : headers) list = curl_slist_append(list, (name + ": " + value).c_str());
  curl_easy_setopt(s.curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(s.curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(s.curl, CURLOPT_HTTPGET, 1L);

  const CURLcode rc = curl_easy_perform(s.curl);
  // libcurl does not copy the header list: it has to live through the transfer, and it is detached
  // before being freed so that the handle keeps no dangling pointer.
  curl_easy_setopt(s.curl, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(list);
  if (rc == CURLE_OK) {
    s.announce();  // a response without a body (204, HEAD-like answers)
  } else {
    // Our own reason comes first, because libcurl would describe these cases only as a failed
    // write or an abort by a callback.
    if (s.abort == State::Abort::out_of_memory) {
      s.outcome.error = kOutOfMemory;
    } else if (s.abort == State::Abort::stalled) {
      s.outcome.error = "the transfer stalled: less than " + std::to_string(s.stall_bytes) + " bytes arrived in " +
                        seconds_text(s.stall_timeout);
    } else {
      // libcurl does not fill the buffer for every error; the general text for the code stands in
      // when it is empty.
      s.outcome.error = s.error[0] != '\0' ? std::string(s.error) : std::string(curl_easy_strerror(rc));
    }
    // The outcome still gets what arrived, but on_response is not called for a failed transfer. If
    // no response came at all, the code stays 0 and responded() is false.
    if (!s.announced) {  // headers may have arrived without any body
      long code = 0;
      curl_easy_getinfo(s.curl, CURLINFO_RESPONSE_CODE, &code);
      s.outcome.status = code;
      s.outcome.headers = s.pending;
    }
  }
  return s.outcome;
}

}  // namespace qorva::update
