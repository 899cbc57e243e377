#pragma once
// What MainWindow does when its page's web process is gone (crashed, out of memory, ended from
// outside). The first time it loads the last committed address again. If the process goes again
// within a short time it shows a plain error page with a reload button instead, so a page that
// takes its process down at once cannot make the shell reload it in a loop. Every loss writes
// one line on standard error. Main thread.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "src/shell/window_builder.h"

namespace qorva::window {

// A second loss this soon after the previous one gets the error page.
inline constexpr std::chrono::seconds kRepeatedLossWindow{30};

class CrashRecovery {
 public:
  enum class Action { Reload, ShowErrorPage };
  using Clock = std::chrono::steady_clock;

  // The action for a loss at `now`, which also becomes the previous loss.
  Action on_loss(Clock::time_point now);

 private:
  std::optional<Clock::time_point> previous_;
};

// The line for one loss of the page at `address`, without the line feed.
std::string loss_line(std::string_view reason, std::string_view address, CrashRecovery::Action action);

// The error page: fixed text and one button that loads `address` again.
std::string loss_error_page(std::string_view address);

// The handler MainWindow installs. `fallback_uri` is reloaded when nothing has committed yet.
shell::WebProcessGoneHandler make_crash_handler(std::string fallback_uri);

}  // namespace qorva::window
