#pragma once
// Per-web-view extension points: custom URI schemes, document-start user scripts, script-message
// channels and script evaluation. All of it is main-thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/result.h"
#include "src/shell/app_handle.h"

namespace qorva::shell {

class WebViewCore;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A weak reference to one web view. Copyable; every call is main-thread only and harmless once
// the view is gone (texts come back empty, scripts are not run).
class WebViewRef {
 public:
  WebViewRef() = default;
  explicit WebViewRef(std::weak_ptr<WebViewCore> core) : core_(std::move(core)) {}

  bool alive() const;
  std::string current_uri() const;   // the address the view shows now
  std::string creation_uri() const;  // the address the view was created with
  std::string window_label() const;
  std::string label() const;  // the web view's own label
  // Runs `script` in the view's top frame; fire and forget. Does nothing if the view is gone.
  void evaluate_script(std::string script) const;

 private:
  std::weak_ptr<WebViewCore> core_;
};

// One request to a custom scheme, as the web view sent it.
struct SchemeRequest {
  std::string method;
  std::string uri;
  HeaderList headers;  // every request header, Origin included, names as sent
  std::vector<std::uint8_t> body;

  // First header named `name` (ASCII case-insensitive), or null.
  const std::string* header(std::string_view name) const;
};

struct SchemeResponse {
  int status = 200;
  HeaderList headers;  // Content-Type among them sets the response's content type
  std::vector<std::uint8_t> body;
};

// Finishes one scheme request, exactly once. Copies share the one request; the first respond()
// wins, later ones do nothing. If every copy is dropped unanswered the backend answers 500 so
// that WebKit's request is always finished. Main thread only.
class SchemeResponder {
 public:
  struct State;
  SchemeResponder() = default;
  explicit SchemeResponder(std::shared_ptr<State> state) : state_(std::move(state)) {}
  void respond(SchemeResponse response) const;
  bool answered() const;

 private:
  std::shared_ptr<State> state_;
};

struct SchemeFlags {
  bool secure = true;        // reachable from https pages (never registered as "local")
  bool cors_enabled = true;  // fetch() from other origins may reach it
};

// The handler may answer at once or keep the responder and answer later.
using SchemeHandler = std::function<void(SchemeRequest, WebViewRef, SchemeResponder)>;
// The common case: the answer is computed right away.
using SyncSchemeHandler = std::function<SchemeResponse(const SchemeRequest&, WebViewRef)>;
// A posted message: a posted string as it is, anything else as its JSON text.
using MessageHandler = std::function<void(std::string, WebViewRef)>;

// Handed to every web-view hook while a web view is being created, before its first load.
class WebViewSetup {
 public:
  virtual ~WebViewSetup() = default;

  virtual Result<void> register_uri_scheme(std::string name, SchemeFlags flags,
                                           SchemeHandler handler) = 0;
  Result<void> register_uri_scheme(std::string name, SchemeFlags flags,
                                   SyncSchemeHandler handler);
  // Injected at document start into the top frame only, for every page the view loads.
  virtual void add_user_script(std::string source) = 0;
  // A channel pages post to with window.webkit.messageHandlers[name].postMessage(value).
  virtual Result<void> add_script_message_handler(std::string name, MessageHandler handler) = 0;

  virtual WebViewRef web_view() const = 0;
  // The application the view belongs to (settings, plugins, command handler).
  virtual AppHandle app() const = 0;
  virtual std::string window_label() const = 0;
  virtual std::string web_view_label() const = 0;
  virtual std::string creation_uri() const = 0;
};

// Registered on the app builder; runs for every web view the application creates.
using WebViewHook = std::function<Result<void>(WebViewSetup&)>;

}  // namespace qorva::shell
