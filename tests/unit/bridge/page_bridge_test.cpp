#include <gtest/gtest.h>

#include "src/commands/bridge_key.h"
#include "src/commands/page_bridge.h"

namespace qorva::commands {
namespace {

TEST(PageBridgeScript, KeyAndLabelsBecomePrivateLiterals) {
  const std::string script = render_page_bridge("ab\"c</script>", "main", "main");
  EXPECT_EQ(script.find("@@QORVA_"), std::string::npos);
  EXPECT_NE(script.find("const KEY = \"ab\\\"c<\\/script>\";"), std::string::npos);
  EXPECT_NE(script.find("const WINDOW_LABEL = \"main\";"), std::string::npos);
  // The key lives inside the one enclosing function, never on a global.
  EXPECT_TRUE(script.find("(function () {") < script.find("const KEY"));
  EXPECT_EQ(script.find("window.KEY"), std::string::npos);
  EXPECT_EQ(page_bridge_source().find("ab\"c"), std::string::npos);
}

TEST(BridgeKey, TwentyZ85CharactersFreshEachTime) {
  auto a = BridgeKey::generate();
  auto b = BridgeKey::generate();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->text().size(), 20u);
  EXPECT_NE(a->text(), b->text());
  const std::string_view z85 =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  EXPECT_EQ(a->text().find_first_not_of(z85), std::string::npos);
  EXPECT_TRUE(a->matches(a->text()));
  EXPECT_FALSE(a->matches(b->text()));
  EXPECT_FALSE(a->matches(a->text().substr(0, 19)));
}

}  // namespace
}  // namespace qorva::commands
