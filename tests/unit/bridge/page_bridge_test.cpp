/*
 * Checks the rendered bridge scripts as plain text, without running them, and then the key type
 * they depend on. Two tests render the page half and the world half from a key and labels, then
 * search each for what it must hold and what must stay out of it. The last test draws two keys and
 * checks their length, alphabet and matching.
 */
#include <gtest/gtest.h>

#include "src/commands/bridge_key.h"
#include "src/commands/page_bridge.h"
#include "src/commands/wire.h"

namespace qorva::commands {
namespace {

TEST(PageBridgeScript, KeyOnlyInTheBridgesWorldAsAPrivateLiteral) {
  // The sample key holds a quote and a closing script tag, so both escapes are needed: the quote
  // becomes \" and </ becomes <\/ in the literal expected below.
  const auto scripts = render_page_bridge("ab\"c</script>", "main", "main");
  for (const std::string* script : {&scripts.page, &scripts.world}) {
    EXPECT_EQ(script->find("@@QORVA_"), std::string::npos);
    EXPECT_TRUE(script->find("(function () {") < script->find("\"use strict\""));
  }
  EXPECT_NE(scripts.world.find("const KEY = \"ab\\\"c<\\/script>\";"), std::string::npos);
  // The page's half never holds the key in any form.
  EXPECT_EQ(scripts.page.find("ab\\\"c"), std::string::npos);
  EXPECT_EQ(scripts.page.find("KEY ="), std::string::npos);
  EXPECT_NE(scripts.page.find("const WINDOW_LABEL = \"main\";"), std::string::npos);
  EXPECT_EQ(page_bridge_world_source().find("ab\"c"), std::string::npos);
}

// wire.h is the only source of the names the shell and the scripts share: the script files
// hold none of them, the rendered scripts hold each one.
TEST(PageBridgeScript, WireNamesComeOnlyFromWireHeader) {
  const auto scripts = render_page_bridge("k", "main", "main");
  const std::string scheme_base = std::string(wire::kScheme) + "://" + std::string(wire::kHost) + "/";
  struct Case {
    std::string_view name;
    bool in_page, in_world;
  } cases[] = {
      {wire::kScheme, true, true},        {wire::kCallbackHeader, false, true},
      {wire::kErrorHeader, false, true},  {wire::kKeyHeader, false, true},
      {wire::kResultHeader, false, true}, {wire::kChannel, false, true},
      {wire::kPageObject, true, false},   {wire::kHelloEvent, true, true},
      {wire::kConnectEvent, true, true},  {scheme_base, true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(page_bridge_source().find(c.name), std::string::npos) << c.name;
    EXPECT_EQ(page_bridge_world_source().find(c.name), std::string::npos) << c.name;
    // Comparing presence with the flag works both ways: a name that leaks into the wrong half
    // fails just like one that is missing.
    EXPECT_EQ(scripts.page.find(c.name) != std::string::npos, c.in_page) << c.name;
    EXPECT_EQ(scripts.world.find(c.name) != std::string::npos, c.in_world) << c.name;
  }
}

TEST(BridgeKey, TwentyZ85CharactersFreshEachTime) {
  auto a = BridgeKey::generate();
  auto b = BridgeKey::generate();
  ASSERT_TRUE(a && b);
  // Z85 writes 4 bytes as 5 characters, so 20 characters carry 16 bytes.
  EXPECT_EQ(a->text().size(), 20u);
  EXPECT_NE(a->text(), b->text());
  const std::string_view z85 =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  EXPECT_EQ(a->text().find_first_not_of(z85), std::string::npos);
  EXPECT_TRUE(a->matches(a->text()));
  EXPECT_FALSE(a->matches(b->text()));
  // A 19-character prefix of the right key must fail, so a match has to cover the whole length.
  EXPECT_FALSE(a->matches(a->text().substr(0, 19)));
}

}  // namespace
}  // namespace qorva::commands
