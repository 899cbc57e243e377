/*
 * Decides what follows when a page's web process is gone, and carries it out. The handler picks
 * the address, asks its CrashRecovery for the action, writes the loss line and then loads either
 * that address or the error page. CrashRecovery remembers just the time of the last loss, so the
 * choice rests on the gap between two losses in a row.
 */
#include "src/window/crash_recovery.h"

#include <memory>

#include "lib/base/script_string.h"
#include "src/diagnostics/bench_log.h"

namespace qorva::window {

CrashRecovery::Action CrashRecovery::on_loss(Clock::time_point now) {
  // The gap is measured from the previous loss, not from the first: losses at 0, 20 and 40 s give
  // Reload, ShowErrorPage and ShowErrorPage again, while a loss exactly 30 s after the last one
  // gives Reload.
  const bool repeated = previous_ && now - *previous_ < kRepeatedLossWindow;
  previous_ = now;
  return repeated ? Action::ShowErrorPage : Action::Reload;
}

std::string loss_line(std::string_view reason, std::string_view address, CrashRecovery::Action action) {
  std::string line = "[window] the web process of the page ";
  line.append(address).append(" ").append(reason);
  if (action == CrashRecovery::Action::Reload) {
    line += "; loading the page again";
  } else {
    line += " again within " + std::to_string(kRepeatedLossWindow.count()) +
            " s; showing an error page with a reload button instead";
  }
  return line;
}

std::string loss_error_page(std::string_view address) {
  // Shown in place of the page's own address; the button loads that address anew (a reload
  // would show this page again).
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>QORVA Studio</title>"
         "<style>body{margin:0;font:16px sans-serif;color:#222}"
         "button{position:fixed;left:0;top:0;width:480px;height:160px;font-size:24px}"
         "p{position:fixed;left:0;top:180px;margin:0 16px}</style></head><body>"
         "<button id=\"reload\" type=\"button\" autofocus>Reload the page</button>"
         "<p>The page stopped working twice in a short time, so it was not loaded again on its "
         "own.</p><script>document.getElementById(\"reload\").addEventListener(\"click\", "
         "() => location.replace(" +
         script_string_literal(address) + "));</script></body></html>";
}

shell::WebProcessGoneHandler make_crash_handler(std::string fallback_uri) {
  // Held by pointer so that copies of the handler share one loss history, and so that the lambda,
  // which is not mutable, can still call on_loss(), which changes it.
  auto recovery = std::make_shared<CrashRecovery>();
  return [recovery, fallback_uri = std::move(fallback_uri)](const shell::WindowRef& window,
                                                            const shell::WebProcessGone& gone) {
    const std::string& address = gone.committed_uri.empty() ? fallback_uri : gone.committed_uri;
    const auto action = recovery->on_loss(CrashRecovery::Clock::now());
    diagnostics::BenchLog::error_line(loss_line(gone.reason, address, action));
    if (action == CrashRecovery::Action::Reload) {
      window.web_view.load_uri(address);
    } else {
      window.web_view.load_html_as(loss_error_page(address), address);
    }
  };
}

}  // namespace qorva::window
