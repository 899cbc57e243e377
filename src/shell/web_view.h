#pragma once
// Per-web-view extension points: custom URI schemes, document-start user scripts, script-message
// channels and script evaluation. All of it is main-thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/byte_buffer.h"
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
  // Runs `script` in the view's top frame, in the page's own script world or in the named one
  // (see WebViewSetup::add_user_script); fire and forget. Does nothing if the view is gone.
  void evaluate_script(std::string script, std::string world = {}) const;
  // Starts loading `uri` in the view.
  void load_uri(std::string uri) const;
  // Shows `html` as the page at `uri`: the view's address becomes `uri`, so reloading the page
  // loads `uri` itself.
  void load_html_as(std::string html, std::string uri) const;

 private:
  std::weak_ptr<WebViewCore> core_;
};

// The body of one scheme request, copied out of the web view only when the handler reads it,
// so that a handler can refuse a request on its headers alone at no cost for the body.
class SchemeBody {
 public:
  using Reader = std::function<ByteBuffer()>;
  using Sizer = std::function<std::size_t()>;
  SchemeBody() = default;
  explicit SchemeBody(Reader reader, Sizer sizer = {})
      : reader_(std::move(reader)), sizer_(std::move(sizer)) {}
  // A body already in memory (tests, synthetic requests).
  static SchemeBody of(std::vector<std::uint8_t> bytes);

  // The whole body; empty when the request has none. Each call reads it again.
  ByteBuffer read() const { return reader_ ? reader_() : ByteBuffer{}; }
  // Its length in bytes, found without copying it; 0 when the backend cannot tell.
  std::size_t size() const { return sizer_ ? sizer_() : 0; }

 private:
  Reader reader_;
  Sizer sizer_;
};

// One request to a custom scheme, as the web view sent it.
struct SchemeRequest {
  std::string method;
  std::string uri;
  HeaderList headers;  // every request header, Origin included, names as sent
  SchemeBody body;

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
  // The answer the backend sends if every copy is dropped unanswered, in place of its own 500.
  // Shared, so that one prepared answer serves any number of requests.
  void answer_if_dropped(std::shared_ptr<const SchemeResponse> response) const;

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
// A posted message: a posted string as it is, anything else as its JSON text. A message can be
// many megabytes and is not copied for the handler: `text` stays valid while a copy of `owner`
// is kept, and only during the call without one.
struct MessageText {
  std::string_view text;
  std::shared_ptr<const void> owner;
};
using MessageHandler = std::function<void(const MessageText&, WebViewRef)>;

// Handed to every web-view hook while a web view is being created, before its first load.
class WebViewSetup {
 public:
  virtual ~WebViewSetup() = default;

  virtual Result<void> register_uri_scheme(std::string name, SchemeFlags flags, SchemeHandler handler) = 0;
  Result<void> register_uri_scheme(std::string name, SchemeFlags flags, SyncSchemeHandler handler);
  // Injected at document start into the top frame only, for every page the view loads. With a
  // world name the script runs in that script world: it shares the document with the page but
  // has its own globals, built-ins and wrappers, which no page script can reach or replace.
  virtual void add_user_script(std::string source, std::string world) = 0;
  void add_user_script(std::string source) { add_user_script(std::move(source), {}); }
  // A channel that scripts of `world` (the page's own world when empty) post to with
  // window.webkit.messageHandlers[name].postMessage(value); scripts of other worlds, the page's
  // included, do not see it.
  virtual Result<void> add_script_message_handler(std::string name, MessageHandler handler,
                                                  std::string world) = 0;
  Result<void> add_script_message_handler(std::string name, MessageHandler handler) {
    return add_script_message_handler(std::move(name), std::move(handler), {});
  }

  // Runs each time the view's document has gone for a new one (a load committed in its place),
  // for as long as the view lives.
  virtual void on_document_gone(std::function<void()> handler) = 0;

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
