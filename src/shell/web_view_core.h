#pragma once
// Backend side of WebViewRef and SchemeResponder; seen by src/shell and the platform backends.

#include <functional>
#include <memory>
#include <string>

#include "src/shell/web_view.h"

namespace qorva::shell {

// One live web view. The backend owns it (shared) and drops it when the view is destroyed, which
// turns every WebViewRef to it into a dead reference. Main thread only.
class WebViewCore {
 public:
  virtual ~WebViewCore() = default;
  virtual std::string current_uri() const = 0;
  virtual std::string creation_uri() const = 0;
  virtual std::string window_label() const = 0;
  virtual std::string label() const = 0;
  virtual void evaluate_script(std::string script, std::string world) = 0;
  virtual void load_uri(std::string uri) = 0;
  virtual void load_html_as(std::string html, std::string uri) = 0;
};

// The one-shot answer channel of a scheme request. `finish` hands the response to the platform;
// an unanswered request is finished with status 500 when the last responder copy goes away.
struct SchemeResponder::State {
  explicit State(std::function<void(SchemeResponse)> finish_fn) : finish(std::move(finish_fn)) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State();

  std::function<void(SchemeResponse)> finish;
  std::shared_ptr<const SchemeResponse> if_dropped;  // sent instead of the default 500
  bool answered = false;
};

}  // namespace qorva::shell
