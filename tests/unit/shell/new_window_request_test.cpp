/*
 * Checks which addresses decide_new_window sends to the browser, and that console_warning_script
 * turns a refusal into one harmlessly quoted console.warn call.
 */
#include "src/shell/new_window_request.h"

#include <gtest/gtest.h>

#include <string>

namespace qorva::shell {
namespace {

TEST(NewWindowRequest, OnlyHttpAddressesDuringAGestureGoToTheBrowser) {
  const struct {
    std::string uri;
    bool gesture;
    bool opens;
  } cases[] = {
      {"https://qorvastudio.vn/sign-in", true, true},
      {"http://127.0.0.1:8080/x", true, true},
      {"HTTPS://example.test/", true, true},
      {"https://example.test/", false, false},
      {"javascript:alert(1)", true, false},
      {"data:text/html,hi", true, false},
      {"file:///etc/passwd", true, false},
      {"about:blank", true, false},
      {"httpsx://example.test/", true, false},
      {"", true, false},
  };
  for (const auto& c : cases) {
    const NewWindowDecision decision = decide_new_window(c.uri, c.gesture);
    EXPECT_EQ(decision.open_in_browser, c.opens) << c.uri;
    // A warning is present exactly when the address is refused, so the same flag checks both
    // fields.
    EXPECT_EQ(decision.console_warning.empty(), c.opens) << c.uri;
  }
}

TEST(NewWindowRequest, TheWarningIsOneStringLiteralWithABoundedAddress) {
  const std::string hostile = "data:,\");alert(1);//</script>\n\xE2\x80\xA8" + std::string(5000, 'a');
  const std::string script = console_warning_script(decide_new_window(hostile, true).console_warning);
  EXPECT_EQ(
      script.rfind(
          "console.warn(\"QORVA Studio refused to open a new window for data:,\\u0022);alert(1);//\\u003c/script\\u003e\\u000a\\u2028",
          0),
      0U);
  EXPECT_TRUE(script.ends_with(": only http and https addresses open, in the default browser.\");"));
  // The address alone is over 5000 bytes, so this holds only if it was shortened.
  EXPECT_LT(script.size(), 600U);
}

}  // namespace
}  // namespace qorva::shell
