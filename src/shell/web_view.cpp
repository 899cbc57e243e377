/*
 * Forwards calls on weak web view references to the live backend object and sees that scheme
 * requests get an answer. Copies of a responder share one state, whose answered flag lets the
 * first reply through; the state's destructor replies if none came. Synchronous scheme handlers
 * are adapted to the same responder path.
 */
#include "src/shell/web_view.h"

#include <memory>

#include "lib/base/ascii.h"
#include "src/shell/web_view_core.h"

namespace qorva::shell {
bool WebViewRef::alive() const { return !core_.expired(); }

std::string WebViewRef::current_uri() const {
  // The locked pointer keeps the core alive until the call returns, even if the backend drops its
  // own reference meanwhile.
  auto core = core_.lock();
  return core ? core->current_uri() : std::string();
}

std::string WebViewRef::creation_uri() const {
  auto core = core_.lock();
  return core ? core->creation_uri() : std::string();
}

std::string WebViewRef::window_label() const {
  auto core = core_.lock();
  return core ? core->window_label() : std::string();
}

std::string WebViewRef::label() const {
  auto core = core_.lock();
  return core ? core->label() : std::string();
}

void WebViewRef::evaluate_script(std::string script, std::string world) const {
  if (auto core = core_.lock()) core->evaluate_script(std::move(script), std::move(world));
}

void WebViewRef::load_uri(std::string uri) const {
  if (auto core = core_.lock()) core->load_uri(std::move(uri));
}

void WebViewRef::load_html_as(std::string html, std::string uri) const {
  if (auto core = core_.lock()) core->load_html_as(std::move(html), std::move(uri));
}

SchemeBody SchemeBody::of(std::vector<std::uint8_t> bytes) {
  // Both callbacks share this constant vector, so copies of the body keep it alive and repeated
  // reads start from the same bytes.
  auto held = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  return SchemeBody([held] { return ByteBuffer(*held); }, [held] { return held->size(); });
}

const std::string* SchemeRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (ascii_iequals(key, name)) return &value;
  }
  return nullptr;
}

SchemeResponder::State::~State() {
  if (!answered && finish && if_dropped) {
    // Passes a copy of the prepared answer, which other requests may share.
    finish(*if_dropped);
  } else if (!answered && finish) {
    SchemeResponse response;
    response.status = 500;
    response.headers.emplace_back("Content-Type", "text/plain");
    static constexpr std::string_view kText = "request was not answered";
    response.body.assign(kText.begin(), kText.end());
    finish(std::move(response));
  }
}

void SchemeResponder::respond(SchemeResponse response) const {
  if (!state_ || state_->answered) return;
  // Set before the callback runs, so a nested respond() from inside it returns at once and the
  // destructor sends no second answer.
  state_->answered = true;
  // Moved into a local so that whatever the callback captured is released when this call ends, not
  // when the last responder copy goes.
  auto finish = std::move(state_->finish);
  state_->finish = nullptr;
  finish(std::move(response));
}

bool SchemeResponder::answered() const { return state_ && state_->answered; }

void SchemeResponder::answer_if_dropped(std::shared_ptr<const SchemeResponse> response) const {
  // A later call replaces the earlier fallback; once the request is answered it has no effect.
  if (state_ && !state_->answered) state_->if_dropped = std::move(response);
}

Result<void> WebViewSetup::register_uri_scheme(std::string name, SchemeFlags flags,
                                               SyncSchemeHandler handler) {
  // The explicit SchemeHandler type selects the virtual overload that the backend implements.
  return register_uri_scheme(
      std::move(name), flags,
      SchemeHandler([handler = std::move(handler)](const SchemeRequest& request, WebViewRef view,
                                                   const SchemeResponder& responder) {
        responder.respond(handler(request, std::move(view)));
      }));
}

}  // namespace qorva::shell
