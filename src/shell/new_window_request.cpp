/*
 * Decides whether a page's request for a new window goes to the default browser, and words the
 * console message when it does not. The scheme is tested before the user gesture, so a data:
 * address is refused for its scheme even during a click.
 */
#include "src/shell/new_window_request.h"

#include "lib/base/ascii.h"
#include "lib/base/script_string.h"
#include "lib/base/utf8.h"

namespace qorva::shell {
namespace {

// Long addresses (a data: URL can be megabytes) are cut in the message.
constexpr std::size_t kShownUriBytes = 300;

std::string shown(std::string_view uri) {
  if (uri.size() <= kShownUriBytes) return std::string(uri);
  // The limit counts bytes before the three-byte ellipsis, so a shortened address takes at most
  // 303.
  return std::string(utf8_prefix(uri, kShownUriBytes)) + "\xE2\x80\xA6";
}

bool http_or_https(std::string_view uri) {
  const std::size_t colon = uri.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view scheme = uri.substr(0, colon);
  return ascii_iequals(scheme, "http") || ascii_iequals(scheme, "https");
}

}  // namespace

NewWindowDecision decide_new_window(std::string_view uri, bool user_gesture) {
  NewWindowDecision decision;
  if (!http_or_https(uri)) {
    decision.console_warning = "QORVA Studio refused to open a new window for " + shown(uri) +
                               ": only http and https addresses open, in the default browser.";
  } else if (!user_gesture) {
    decision.console_warning =
        "QORVA Studio refused to open a new window for " + shown(uri) +
        ": a new window opens, in the default browser, only while the user clicks or types.";
  } else {
    decision.open_in_browser = true;
  }
  return decision;
}

std::string browser_failed_warning(std::string_view uri, std::string_view reason) {
  return "QORVA Studio could not open " + shown(uri) + " in the default browser: " + std::string(reason);
}

std::string console_warning_script(std::string_view text) {
  // The text can contain an address chosen by the page, so it is passed as a string literal and
  // not pasted in as code.
  return "console.warn(" + script_string_literal(text) + ");";
}

}  // namespace qorva::shell
