/*
 * Covers both text ends of the bridge: messages from the page become a CommandRequest, and replies
 * become script text. message_intake() parses a whole message, while leading_key() reads just the
 * key at its start. A simple payload may be kept as views into the message text, and the cases
 * compare that form with the parsed one to show that nothing else differs. The reply tests check
 * that no text can break out of its string literal.
 */
#include <gtest/gtest.h>

#include "src/commands/message_intake.h"

namespace qorva::commands {
namespace {

// Must stay equal to the address inside the raw string below. The query and fragment show that the
// caller's address is kept whole.
constexpr const char* kPage = "https://qorvastudio.vn/studio?x#y";

TEST(MessageIntake, BuildsTheRequestFromTheMessage) {
  auto call = message_intake(
      R"({"key":"K","cmd":"bench_report","callback":1,"error":4294967295,"payload":[1,2],
          "options":{"headers":{"X-A":"b"},"schemeBlocked":true},"url":"https://qorvastudio.vn/studio?x#y"})");
  ASSERT_TRUE(call) << call.error().message;
  EXPECT_EQ(call->command, "bench_report");
  EXPECT_EQ(call->callback_id, 1u);
  // The largest value that fits in 32 bits. One more, 4294967296, is refused in the parse failures
  // below.
  EXPECT_EQ(call->error_id, 4294967295u);
  EXPECT_EQ(std::get<nlohmann::json>(call->body), nlohmann::json::array({1, 2}));
  EXPECT_EQ(call->bridge_key, "K");
  // The caller is the document the bridge read its address from, as the message says.
  EXPECT_EQ(call->caller_url.href(), kPage);
  ASSERT_EQ(call->headers.size(), 1u);
  EXPECT_EQ(call->headers[0], (std::pair<std::string, std::string>{"X-A", "b"}));
}

// The bridge's world writes the page's members between its own key and the document's address,
// so an address the page claims among its members must lose to the one written after them.
TEST(MessageIntake, TheAddressWrittenLastIsTheCaller) {
  auto call = message_intake(
      R"({"key":"K","cmd":"c","callback":1,"error":2,"payload":null,"url":"https://qorvastudio.vn/studio")"
      R"(,"url":"https://elsewhere.test/"})");
  ASSERT_TRUE(call) << call.error().message;
  EXPECT_EQ(call->caller_url.href(), "https://elsewhere.test/");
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
  // The payload members of each case go between head and tail. A case may therefore repeat a name:
  // the last one adds a second "cmd" with a number, and as the later member wins, the message is
  // refused.
  const std::string head = R"({"key":"K","cmd":"bench_report","callback":1,"error":2,)";
  const std::string tail = R"(,"options":{"headers":{},"schemeBlocked":true},"url":"qorva://localhost/"})";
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
    const std::string text = head + c.payloads + tail;
    // The views have to lie in the text that owner holds, so the second intake reads *owner and
    // not `text`, an equal string at another address.
    auto owner = std::make_shared<const std::string>(text);
    auto general = message_intake(text);
    auto viewed = message_intake(*owner, owner);
    ASSERT_EQ(general.has_value(), viewed.has_value()) << text.substr(0, 120);
    if (!general) {
      // Refusals have to match in their wording too, so the error does not reveal which of the two
      // ways was taken.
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
      // Proves that the value was not copied: its bytes lie inside the owner's buffer. An empty
      // value passes too, because the end bound is inclusive.
      EXPECT_GE(member->value.data(), owner->data());
      EXPECT_LE(member->value.data() + member->value.size(), owner->data() + owner->size());
    }
  }
}

TEST(MessageIntake, RefusesWhatDoesNotParse) {
  // Apart from the first three, each message is valid except for one member. Callback ids have to
  // be whole numbers from 0 to 4294967295, so -1, 1.5 and 4294967296 all fail.
  struct Case {
    const char* text;
    const char* want;  // a part of the failure text
  } cases[] = {
      {"", "parse error"},
      {"{", "parse error"},
      {"[]", "expected a message object"},
      {R"({"callback":1,"error":2,"payload":{},"key":"k","url":"qorva://localhost/"})",
       "missing field `cmd`"},
      {R"({"cmd":1,"callback":1,"error":2,"payload":{},"key":"k","url":"qorva://localhost/"})",
       "field `cmd`"},
      {R"({"cmd":"c","error":2,"payload":{},"key":"k","url":"qorva://localhost/"})",
       "missing field `callback`"},
      {R"({"cmd":"c","callback":-1,"error":2,"payload":{},"key":"k","url":"qorva://localhost/"})",
       "field `callback`"},
      {R"({"cmd":"c","callback":1.5,"error":2,"payload":{},"key":"k","url":"qorva://localhost/"})",
       "field `callback`"},
      {R"({"cmd":"c","callback":4294967296,"error":2,"payload":{},"key":"k","url":"qorva://localhost/"})",
       "field `callback`"},
      {R"({"cmd":"c","callback":1,"payload":{},"key":"k","url":"qorva://localhost/"})",
       "missing field `error`"},
      {R"({"cmd":"c","callback":1,"error":2,"key":"k","url":"qorva://localhost/"})",
       "missing field `payload`"},
      {R"({"cmd":"c","callback":1,"error":2,"payload":{},"url":"qorva://localhost/"})",
       "missing field `key`"},
      {R"({"cmd":"c","callback":1,"error":2,"payload":{},"key":"k"})", "missing field `url`"},
      {R"({"cmd":"c","callback":1,"error":2,"payload":{},"key":"k","url":7})", "field `url`"},
      {R"({"cmd":"c","callback":1,"error":2,"payload":{},"key":"k","url":"not a url"})",
       "field `url` is not a valid URL"},
      {R"({"cmd":"c","callback":1,"error":2,"payload":{},"key":"k","url":"qorva://localhost/","options":3})",
       "`options`"},
      {R"({"cmd":"c","callback":1,"error":2,"payload":{},"key":"k","url":"qorva://localhost/","options":{"headers":{"a":1}}})",
       "header a"},
  };
  for (const auto& c : cases) {
    auto call = message_intake(c.text);
    ASSERT_FALSE(call) << c.text;
    // Looks for a part of the text, since the JSON parser adds details of its own to its messages.
    EXPECT_NE(call.error().message.find(c.want), std::string::npos)
        << c.text << " gave " << call.error().message;
  }
}

TEST(MessageIntake, DeepPayloadIsMovedNotCopied) {
  // Copying nlohmann::json recurses once per nesting level, so a copy at this depth could exhaust
  // the stack, while a move just takes over the pointer.
  constexpr int kDepth = 200000;
  const std::string text = R"({"key":"k","cmd":"c","callback":1,"error":2,"payload":)" +
                           std::string(kDepth, '[') + std::string(kDepth, ']') +
                           R"(,"url":"qorva://localhost/"})";
  auto call = message_intake(text);
  ASSERT_TRUE(call) << call.error().message;
  // Looks at the outermost level alone, as comparing or printing the value would recurse through
  // all levels.
  EXPECT_TRUE(std::get<nlohmann::json>(call->body).is_array());
}

TEST(LeadingKey, ReadsOnlyAPlainLeadingKeyMember) {
  struct Case {
    const char* text;
    // nullopt says that the key could not be read this way, not that it is wrong. An empty key is
    // still a key that was found. The member has to follow the opening brace directly, so a space
    // in front or another member before it gives nullopt.
    std::optional<std::string_view> key;
  } cases[] = {
      {R"({"key":"0123456789abcdefghij","cmd":"x"})", "0123456789abcdefghij"},
      {R"({"key":"","cmd":"x"})", ""},
      {R"({"key":"a\"b","cmd":"x"})", std::nullopt},  // escaped: parsed whole instead
      {R"({"key":"unterminated)", std::nullopt},
      {R"({"cmd":"x","key":"k"})", std::nullopt},
      {R"( {"key":"k"})", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(leading_key(c.text), c.key) << c.text;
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
