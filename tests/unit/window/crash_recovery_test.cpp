// What MainWindow does when its page's web process is gone: the decision over time, the line it
// writes, and the error page it shows.

#include "src/window/crash_recovery.h"

#include <gtest/gtest.h>

namespace qorva::window {
namespace {

using namespace std::chrono_literals;
using Action = CrashRecovery::Action;

TEST(CrashRecovery, ReloadsOnceThenShowsTheErrorPageForLossesInQuickSuccession) {
  struct Step {
    std::chrono::seconds at;
    Action want;
  };
  const Step steps[] = {
      {0s, Action::Reload},          // first loss
      {5s, Action::ShowErrorPage},   // again soon after: no reload loop
      {20s, Action::ShowErrorPage},  // the user reloaded from the error page, lost again soon
      {51s, Action::Reload},         // a long time since the last loss
      {80s, Action::ShowErrorPage},  // 29 s later
      {110s, Action::Reload},        // exactly the window later counts as long ago
  };
  CrashRecovery recovery;
  const auto start = CrashRecovery::Clock::time_point{} + 1000s;
  for (const Step& step : steps) {
    EXPECT_EQ(recovery.on_loss(start + step.at), step.want) << step.at.count();
  }
}

TEST(CrashRecovery, LinesNameTheAddressTheReasonAndWhatHappens) {
  EXPECT_EQ(loss_line("crashed", "https://qorvastudio.vn/studio", Action::Reload),
            "[window] the web process of the page https://qorvastudio.vn/studio crashed; "
            "loading the page again");
  EXPECT_EQ(loss_line("exceeded its memory limit", "qorva://localhost/", Action::ShowErrorPage),
            "[window] the web process of the page qorva://localhost/ exceeded its memory limit "
            "again within 30 s; showing an error page with a reload button instead");
}

TEST(CrashRecovery, ErrorPageLoadsTheAddressAsAScriptLiteral) {
  const std::string page = loss_error_page("https://h.example/a?\"x\"</script>\xE2\x80\xA8\\");
  EXPECT_NE(page.find("location.replace(\"https://h.example/a?\\u0022x\\u0022\\u003c/script\\u003e"
                      "\\u2028\\u005c\")"),
            std::string::npos)
      << page;
  EXPECT_EQ(page.find("</script>\""), std::string::npos);
  EXPECT_NE(page.find("<button id=\"reload\""), std::string::npos);
}

}  // namespace
}  // namespace qorva::window
