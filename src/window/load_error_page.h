#pragma once
// The page MainWindow shows when its page did not load: what happened in words, the web view's
// own message and the address underneath, and a Retry button that loads the failed address
// again. Everything from outside (address, message) is HTML-escaped and cut to a bounded length;
// the page's only script is its own one line that focuses Retry (a per-page nonce in its content
// security policy). Retry is a plain link to the failed address that the window itself answers
// (see src/shell/load_retry.h): the page needs nothing from the shell and calls nothing. Each failure also
// writes one line on standard error, so that a harness can tell a failed load (that line, and no page-load
// line) from a loaded page. Main thread.

#include <string>
#include <string_view>

#include "src/shell/window_builder.h"

namespace qorva::window {

// Longest address and message shown, in bytes; longer ones are cut and end with "…".
inline constexpr std::size_t kMaxShownBytes = 2048;

// The heading and the sentence for one kind of failure.
struct FailureWords {
  std::string_view heading;
  std::string_view explanation;
};
FailureWords failure_words(shell::LoadFailureKind kind);

// `text` with &, <, >, " and ' as character references, invalid UTF-8 as U+FFFD, control
// characters other than tab and line feed dropped, cut to `limit` bytes.
std::string html_text(std::string_view text, std::size_t limit = kMaxShownBytes);

// The whole page for `failure`; `nonce` goes into the script's nonce and the policy.
std::string load_error_page(const shell::LoadFailure& failure, std::string_view nonce);

// The line written on standard error for `failure`, without the line feed: "[window] the page
// <address> did not load: <heading>: <message>", controls escaped, address and message bounded.
std::string load_failure_line(const shell::LoadFailure& failure);

// The window's handler: writes the line above and returns the page with a fresh nonce.
shell::LoadFailedHandler make_load_failure_handler();

}  // namespace qorva::window
