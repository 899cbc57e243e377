#pragma once
// What the window does when its page asks for a new window (window.open, a target=_blank link,
// a form aimed at a new window). The shell has one window and never opens another: an http(s)
// address asked for while the user clicks or types goes to the default browser; every other
// request is refused. Either way the page's console says what happened, because window.open()
// returns null and the page cannot tell otherwise.

#include <string>
#include <string_view>

namespace qorva::shell {

struct NewWindowDecision {
  bool open_in_browser = false;
  std::string console_warning;  // for a refused request; shown in the page's console
};

NewWindowDecision decide_new_window(std::string_view uri, bool user_gesture);

// The text once the default browser could not be started.
std::string browser_failed_warning(std::string_view uri, std::string_view reason);

// A script that writes `text` as a warning into the page's console.
std::string console_warning_script(std::string_view text);

}  // namespace qorva::shell
