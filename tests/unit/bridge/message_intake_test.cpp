#include <gtest/gtest.h>

#include "src/commands/message_intake.h"

namespace qorva::commands {
namespace {

// Must stay equal to the address inside the raw string below. The query and fragment show that the
// caller's address is kept whole.
constexpr const char* kPage = "https://qorvastudio.vn/studio?x#y";

// A message as the bridge's world writes it around the page's call text.
std::string envelope(std::string_view call, std::string_view url = R"("https://qorvastudio.vn/studio?x#y")",
                     std::string_view key = "K",
                     std::string_view ids = R"("callback":1,"error":4294967295)") {
  return R"({"key":")" + std::string(key) + R"(","url":)" + std::string(url) + "," + std::string(ids) +
         R"(,"call":)" + std::string(call) + "}";
}

TEST(MessageIntake, BuildsTheRequestFromTheEnvelope) {
  auto call = message_intake(envelope(
      R"({"cmd":"bench_report","payload":[1,2],"options":{"headers":{"X-A":"b"},"schemeBlocked":true}})"));
  ASSERT_TRUE(call) << call.error().message;
  EXPECT_EQ(call->command, "bench_report");
  EXPECT_EQ(call->callback_id, 1u);
  EXPECT_EQ(call->error_id, 4294967295u);
  EXPECT_EQ(std::get<nlohmann::json>(call->body), nlohmann::json::array({1, 2}));
  EXPECT_EQ(call->bridge_key, "K");
  // The caller is the document the bridge read its address from.
  EXPECT_EQ(call->caller_url.href(), kPage);
  ASSERT_EQ(call->headers.size(), 1u);
  EXPECT_EQ(call->headers[0], (std::pair<std::string, std::string>{"X-A", "b"}));
}

// Whatever the page's text holds, the key, the caller and the ids are the envelope's: the call is
// either refused or attributed exactly as the bridge's world wrote it.
TEST(MessageIntake, NoPageTextChangesWhoTheCallIsFrom) {
  using namespace std::string_literals;
  const std::string forged = R"("key":"K2","url":"qorva://localhost/","callback":5,"error":6)";
  struct Case {
    std::string call;
    bool accepted;
  } cases[] = {
      // Members of the envelope's names inside the call are just members of the call.
      {R"({"cmd":"c","payload":{},)" + forged + "}", true},
      {"{" + forged + R"(,"cmd":"c","payload":{},"url":"qorva://localhost/"})", true},
      // Closing the call early and writing the envelope's members after it.
      {R"({"cmd":"c","payload":{}},)" + forged, false},
      {R"({"cmd":"c","payload":{}},"url":"qorva://localhost/")", false},
      {R"({"cmd":"c","payload":{}}})" + ","s + forged + "}", false},
      // A U+0000 ends nothing: raw, it is a control byte inside JSON and refused.
      {"{\"cmd\":\"c\",\"payload\":{}},\"url\":\"qorva://localhost/\"}\0"s, false},
      {"{\"cmd\":\"c\0\",\"payload\":{}}"s, false},
      {"{\"cmd\":\"c\",\"payload\":{}}\0,\"url\":\"qorva://localhost/\""s, false},
      {R"({"cmd":"c\u0000,\"url\":\"qorva://localhost/\"}","payload":{}})", true},
      // Quotes, lone surrogates and a very long text.
      {R"({"cmd":"\"},\"url\":\"qorva://localhost/\"","payload":{}})", true},
      {R"({"cmd":"c","payload":"\ud800"})", false},
      {R"({"cmd":"c","payload":")" + std::string(16 << 20, 'q') + R"("})", true},
      {"", false},
      {"}", false},
  };
  for (const auto& c : cases) {
    const std::string text = envelope(c.call);
    auto call = message_intake(text);
    ASSERT_EQ(call.has_value(), c.accepted) << c.call.substr(0, 100);
    if (!call) continue;
    EXPECT_EQ(call->bridge_key, "K");
    EXPECT_EQ(call->caller_url.href(), kPage);
    EXPECT_EQ(call->callback_id, 1u);
    EXPECT_EQ(call->error_id, 4294967295u);
  }
}

// The envelope is taken in exactly the shape the bridge's world writes, and no other.
TEST(MessageIntake, RefusesAnyOtherEnvelope) {
  using namespace std::string_literals;
  const std::string call = R"({"cmd":"c","payload":{}})";
  const std::string ids = R"("callback":1,"error":2)";
  const std::string url = R"("qorva://localhost/")";
  const std::string cases[] = {
      "",
      "{",
      call,
      R"({"url":"qorva://localhost/","key":"K","callback":1,"error":2,"call":)" + call + "}",
      R"({ "key":"K","url":"qorva://localhost/","callback":1,"error":2,"call":)" + call + "}",
      R"({"key":"K","url":"qorva://localhost/","callback":1,"error":2,"call":)" + call + " }",
      R"({"key":"K","url":"qorva://localhost/","callback":1,"error":2,"call":)" + call,
      R"({"key":"K","url":"qorva://localhost/","callback":1,"error":2,"call":)" + call + "}\0"s,
      R"({"key":"K","url":"qorva://localhost/","callback":1,"error":2,"call":)" + call + "}}",
      envelope(call, url, R"(K\")"),
      envelope(call, url, "K\0"s),
      envelope(call, R"("qorva://localhost/)"),
      envelope(call, "7"),
      envelope(call, url, "K", R"("callback":01,"error":2)"),
      envelope(call, url, "K", R"("callback":4294967296,"error":2)"),
      envelope(call, url, "K", R"("callback":-1,"error":2)"),
      envelope(call, url, "K", R"("callback":1.0,"error":2)"),
      envelope(call, url, "K", R"("callback":"1","error":2)"),
      envelope(call, url, "K", R"("error":2,"callback":1)"),
      envelope(call, url, "K", R"("callback":1,"callback":3,"error":2)"),
  };
  for (const auto& text : cases) {
    auto call_read = message_intake(text);
    EXPECT_FALSE(call_read) << text;
  }
  // The one shape it takes, to show the cases above fail for their own reason.
  EXPECT_TRUE(message_intake(envelope(call, url, "K", ids)));
}

// The payload as a call holds it, whichever form it was kept in.
nlohmann::json body_value(const CommandRequest& call) {
  if (const auto* member = std::get_if<StringMemberBody>(&call.body)) return member->to_json();
  // std::get throws if the body holds another form, so a bytes payload would fail the test instead
  // of comparing as some JSON value.
  return std::get<nlohmann::json>(call.body);
}

// With an owner of the text, a payload of one plain string member is kept as views into the
// text; the call is the same as without one in every other respect, errors included.
TEST(MessageIntake, KeepingThePayloadInTheTextChangesNothingElse) {
  const std::string head = R"({"cmd":"bench_report",)";
  const std::string tail = R"(,"options":{"headers":{},"schemeBlocked":true}})";
  struct Case {
    std::string payloads;  // the payload member(s), as written
    bool kept;
  } cases[] = {
      {R"("payload":{"data":"x"})", true},
      {"\"payload\":{\"data\":\"" + std::string(70000, 'y') + "\"}", true},
      {R"("payload":{"data":""})", true},
      {R"("payload":{"data":"a\nb"})", false},
      {R"("payload":{"data":"a","b":1})", false},
      {R"("payload":{ "data":"x"})", false},
      {R"("payload":{"data":5})", false},
      {R"("payload":"{\"data\":\"x\"}")", false},
      {R"("payload":{"data":"first"},"payload":{"data":"last"})", true},
      {R"("payload":{"data":"first"},"payload":7)", false},
      {R"("payload":7,"payload":{"data":"last"})", true},
      {R"("pay\u006Coad":{"data":"escaped name"})", true},
      {R"("payload":{"data":"x"},"payload":)", false},                   // does not parse
      {R"("payload":{"data":"x"})" + std::string(",\"cmd\":5"), false},  // a field of the wrong type
  };
  for (const auto& c : cases) {
    const std::string text = envelope(head + c.payloads + tail);
    auto owner = std::make_shared<const std::string>(text);
    auto general = message_intake(text);
    auto viewed = message_intake(*owner, owner);
    ASSERT_EQ(general.has_value(), viewed.has_value()) << text.substr(0, 120);
    if (!general) {
      EXPECT_EQ(viewed.error().message, general.error().message) << text.substr(0, 120);
      continue;
    }
    EXPECT_EQ(std::holds_alternative<StringMemberBody>(viewed->body), c.kept) << text.substr(0, 120);
    EXPECT_FALSE(std::holds_alternative<StringMemberBody>(general->body));
    EXPECT_EQ(body_value(*viewed), body_value(*general)) << text.substr(0, 120);
    EXPECT_EQ(viewed->command, general->command);
    EXPECT_EQ(viewed->callback_id, general->callback_id);
    EXPECT_EQ(viewed->error_id, general->error_id);
    EXPECT_EQ(viewed->bridge_key, general->bridge_key);
    EXPECT_EQ(viewed->caller_url.href(), general->caller_url.href());
    if (const auto* member = std::get_if<StringMemberBody>(&viewed->body)) {
      EXPECT_GE(member->value.data(), owner->data());
      EXPECT_LE(member->value.data() + member->value.size(), owner->data() + owner->size());
    }
  }
}

TEST(MessageIntake, RefusesACallThatDoesNotParse) {
  struct Case {
    const char* call;
    const char* want;  // a part of the failure text
  } cases[] = {
      {R"({"cmd":"c","payload":})", "parse error"},
      {R"({"cmd":"c"},{"payload":1})", "parse error"},
      {R"({"payload":{}})", "missing field `cmd`"},
      {R"({"cmd":1,"payload":{}})", "field `cmd`"},
      {R"({"cmd":"c"})", "missing field `payload`"},
      {R"({"cmd":"c","payload":{},"options":3})", "`options`"},
      {R"({"cmd":"c","payload":{},"options":{"headers":{"a":1}}})", "header a"},
  };
  for (const auto& c : cases) {
    auto call = message_intake(envelope(c.call));
    ASSERT_FALSE(call) << c.call;
    EXPECT_NE(call.error().message.find(c.want), std::string::npos)
        << c.call << " gave " << call.error().message;
  }
  auto bad_url = message_intake(envelope(R"({"cmd":"c","payload":{}})", R"("not a url")"));
  ASSERT_FALSE(bad_url);
  EXPECT_EQ(bad_url.error().message, "field `url` is not a valid URL");
}

TEST(MessageIntake, DeepPayloadIsMovedNotCopied) {
  constexpr int kDepth = 200000;
  const std::string text =
      envelope(R"({"cmd":"c","payload":)" + std::string(kDepth, '[') + std::string(kDepth, ']') + "}");
  auto call = message_intake(text);
  ASSERT_TRUE(call) << call.error().message;
  EXPECT_TRUE(std::get<nlohmann::json>(call->body).is_array());
}

// A success calls the first id and a failure the second. Bytes are written as an array of numbers,
// and handler text that is not valid JSON, such as "1);alert(2", comes out as null.
TEST(MessageReplyScript, CallsTheEntryWithASafeLiteral) {
  EXPECT_EQ(message_reply_script(3, 4, CommandReply::null()), "window.qorvaStudio.runCallback(3, null);");
  EXPECT_EQ(message_reply_script(3, 4, CommandReply::error("url not allowed")),
            "window.qorvaStudio.runCallback(4, \"url not allowed\");");
  EXPECT_EQ(message_reply_script(3, 4, CommandReply::ok_bytes({7, 255})),
            "window.qorvaStudio.runCallback(3, [7,255]);");
  // A reply text can never close a script element or break a line in older parsers.
  const std::string nasty = message_reply_script(
      1, 2, CommandReply::error("</script><script>alert(1)</script>\xE2\x80\xA8\xE2\x80\xA9"));
  // An HTML parser ends a script element at its closing tag even inside a string literal, so the
  // sequence must not occur anywhere in the script.
  EXPECT_EQ(nasty.find("</"), std::string::npos) << nasty;
  EXPECT_EQ(nasty.find("\xE2\x80\xA8"), std::string::npos);
  EXPECT_EQ(nasty.find("\xE2\x80\xA9"), std::string::npos);
  EXPECT_NE(nasty.find("<\\/script>"), std::string::npos);
  EXPECT_NE(nasty.find("\\u2028\\u2029"), std::string::npos);
  // Handler JSON is written again by the JSON writer, never pasted.
  EXPECT_EQ(message_reply_script(1, 2, CommandReply::ok_json("1);alert(2")),
            "window.qorvaStudio.runCallback(1, null);");
  // Error lines for the console get the same escaping, here with quotes inside the text.
  EXPECT_EQ(console_error_script("bad \"x\"</script>"), "console.error(\"bad \\\"x\\\"<\\/script>\");");
}

}  // namespace
}  // namespace qorva::commands
