#include <gtest/gtest.h>

#include "src/commands/message_intake.h"

namespace qorva::commands {
namespace {

constexpr const char* kPage = "https://qorvastudio.vn/studio?x#y";

TEST(MessageIntake, BuildsTheRequestFromTheMessage) {
  auto call = message_intake(
      R"({"cmd":"bench_report","callback":1,"error":4294967295,"payload":[1,2],
          "options":{"headers":{"X-A":"b"},"schemeBlocked":true},"key":"K"})",
      kPage);
  ASSERT_TRUE(call) << call.error().message;
  EXPECT_EQ(call->command, "bench_report");
  EXPECT_EQ(call->callback_id, 1u);
  EXPECT_EQ(call->error_id, 4294967295u);
  EXPECT_EQ(std::get<nlohmann::json>(call->body), nlohmann::json::array({1, 2}));
  EXPECT_EQ(call->bridge_key, "K");
  EXPECT_EQ(call->caller_url, kPage);
  ASSERT_EQ(call->headers.size(), 1u);
  EXPECT_EQ(call->headers[0], (std::pair<std::string, std::string>{"X-A", "b"}));
}

TEST(MessageIntake, RefusesWhatDoesNotParse) {
  struct Case {
    const char* text;
    const char* want;  // a part of the failure text
  } cases[] = {
      {"", "parse error"},
      {"{", "parse error"},
      {"[]", "expected a message object"},
      {R"({"callback":1,"error":2,"payload":{},"key":"k"})", "missing field `cmd`"},
      {R"({"cmd":1,"callback":1,"error":2,"payload":{},"key":"k"})", "field `cmd`"},
      {R"({"cmd":"c","error":2,"payload":{},"key":"k"})", "missing field `callback`"},
      {R"({"cmd":"c","callback":-1,"error":2,"payload":{},"key":"k"})", "field `callback`"},
      {R"({"cmd":"c","callback":1.5,"error":2,"payload":{},"key":"k"})", "field `callback`"},
      {R"({"cmd":"c","callback":4294967296,"error":2,"payload":{},"key":"k"})", "field `callback`"},
      {R"({"cmd":"c","callback":1,"payload":{},"key":"k"})", "missing field `error`"},
      {R"({"cmd":"c","callback":1,"error":2,"key":"k"})", "missing field `payload`"},
      {R"({"cmd":"c","callback":1,"error":2,"payload":{}})", "missing field `key`"},
      {R"({"cmd":"c","callback":1,"error":2,"payload":{},"key":"k","options":3})", "`options`"},
      {R"({"cmd":"c","callback":1,"error":2,"payload":{},"key":"k","options":{"headers":{"a":1}}})",
       "header a"},
  };
  for (const auto& c : cases) {
    auto call = message_intake(c.text, kPage);
    ASSERT_FALSE(call) << c.text;
    EXPECT_NE(call.error().message.find(c.want), std::string::npos)
        << c.text << " gave " << call.error().message;
  }
}

TEST(MessageReplyScript, CallsTheEntryWithASafeLiteral) {
  EXPECT_EQ(message_reply_script(3, 4, CommandReply::null()),
            "window.qorvaStudio.runCallback(3, null);");
  EXPECT_EQ(message_reply_script(3, 4, CommandReply::error("url not allowed")),
            "window.qorvaStudio.runCallback(4, \"url not allowed\");");
  EXPECT_EQ(message_reply_script(3, 4, CommandReply::ok_bytes({7, 255})),
            "window.qorvaStudio.runCallback(3, [7,255]);");
  // A reply text can never close a script element or break a line in older parsers.
  const std::string nasty = message_reply_script(
      1, 2, CommandReply::error("</script><script>alert(1)</script>\xE2\x80\xA8\xE2\x80\xA9"));
  EXPECT_EQ(nasty.find("</"), std::string::npos) << nasty;
  EXPECT_EQ(nasty.find("\xE2\x80\xA8"), std::string::npos);
  EXPECT_EQ(nasty.find("\xE2\x80\xA9"), std::string::npos);
  EXPECT_NE(nasty.find("<\\/script>"), std::string::npos);
  EXPECT_NE(nasty.find("\\u2028\\u2029"), std::string::npos);
  // Handler JSON is written again by the JSON writer, never pasted.
  EXPECT_EQ(message_reply_script(1, 2, CommandReply::ok_json("1);alert(2")),
            "window.qorvaStudio.runCallback(1, null);");
  EXPECT_EQ(console_error_script("bad \"x\"</script>"),
            "console.error(\"bad \\\"x\\\"<\\/script>\");");
}

}  // namespace
}  // namespace qorva::commands
