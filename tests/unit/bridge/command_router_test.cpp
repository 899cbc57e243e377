/*
 * Calls CommandRouter directly, with no access policy in front of it. Recorder turns each call
 * into a single text, so a test can compare success, failure and a declined command in the same
 * way. The services record what they receive, which shows that input refused by the router has no
 * effect outside it.
 */
#include <gtest/gtest.h>

#include "src/commands/command_router.h"

namespace qorva::commands {
namespace {

// The services capture this, so a Recorder has to stay where it was built. A test sets open_result
// before run() to make the opener fail.
struct Recorder {
  std::vector<std::string> lines, opened;
  Result<void> open_result;
  CommandRouter router{CommandServices{[this](std::string_view d) { lines.emplace_back(d); },
                                       [this](const std::string& url) -> Result<void> {
                                         // Recorded before the result is returned, so a failed
                                         // attempt to open counts as well.
                                         opened.push_back(url);
                                         return open_result;
                                       },
                                       sign_in_prefix("qorvastudio.vn")}};

  // Runs one command; returns the failure text, or "null" for success.
  std::string run(const char* command, nlohmann::json body) { return run_body(command, std::move(body)); }
  // Takes a CommandBody so that a test can also send raw bytes, which run() cannot do.
  std::string run_body(const char* command, CommandBody body) {
    std::vector<CommandReply> replies;
    CommandRequest r;
    r.command = command;
    r.body = std::move(body);
    r.reply_channel = ReplyChannel([&](CommandReply reply) { replies.push_back(reply); });
    // The texts in angle brackets keep a declined command and a wrong number of replies apart from
    // real reply texts.
    if (!router.handle(r)) return "<declined>";
    if (replies.size() != 1) return "<" + std::to_string(replies.size()) + " replies>";
    if (replies[0].kind == CommandReply::Kind::Failure) return replies[0].failure.get<std::string>();
    return replies[0].json;
  }
};

TEST(SignInPrefix, Is38BytesForTheShippedHost) {
  EXPECT_EQ(sign_in_prefix("qorvastudio.vn"), "https://qorvastudio.vn/app-login.html?");
  EXPECT_EQ(sign_in_prefix("qorvastudio.vn").size(), 38u);
}

TEST(CommandRouter, MatchesNamesExactly) {
  Recorder rec;
  // Near misses of real names: other case, a trailing space, a hyphen for the underscore. Plugin
  // commands are declined as well, since they are dispatched outside the router.
  for (const char* name : {"Bench_Report", "bench_report ", "open-external", "", "plugin:x|y"}) {
    EXPECT_EQ(rec.run(name, {{"data", "x"}}), "<declined>") << name;
  }
  EXPECT_TRUE(rec.lines.empty());
}

TEST(BenchReport, WritesTheDataUnchanged) {
  Recorder rec;
  // Covers what a careless writer would alter: empty text, an inner line feed, text that looks
  // like JSON and outer spaces.
  for (const char* data : {"", "x", "line1\nline2", "{\"phase\":\"ready\"}", "  spaced  "}) {
    EXPECT_EQ(rec.run("bench_report", {{"data", data}}), "null");
  }
  EXPECT_EQ(rec.lines,
            (std::vector<std::string>{"", "x", "line1\nline2", "{\"phase\":\"ready\"}", "  spaced  "}));
  EXPECT_EQ(rec.run("bench_report", {{"data", nullptr}}),
            "invalid args `data` for command `bench_report`: invalid type: null, expected a string");
  EXPECT_EQ(rec.lines.size(), 5u);  // a failed decode prints nothing
}

TEST(OpenExternal, PrefixTestOnBytes) {
  const std::string prefix = "https://qorvastudio.vn/app-login.html?";
  // The question mark belongs to the prefix, so the text one byte shorter is refused, while
  // whatever follows it is accepted, even spaces and a bare percent sequence. Other letter case in
  // the scheme or host is refused although a URL parser would treat it as equal, and the prefix
  // does not count further inside the text.
  struct Case {
    std::string url;
    bool accepted;
  } cases[] = {
      {"", false},
      {prefix.substr(0, prefix.size() - 1), false},
      {prefix, true},
      {prefix + "next=/studio&x=1", true},
      {prefix + "a b ?? \xE2\x80\xA8 %00", true},
      {"HTTPS://qorvastudio.vn/app-login.html?", false},
      {"https://QORVASTUDIO.VN/app-login.html?", false},
      {"http://qorvastudio.vn/app-login.html?", false},
      {" " + prefix, false},
      {"https://qorvastudio.vn./app-login.html?", false},
      {"https://qorvastudio.vn/App-login.html?", false},
      {"https://qorvastudio.vn/app-login.htm?", false},
      {"https://evil.example/?" + prefix, false},
  };
  Recorder rec;
  std::vector<std::string> want_opened;
  for (const auto& c : cases) {
    const std::string got = rec.run("open_external", {{"url", c.url}});
    EXPECT_EQ(got, c.accepted ? "null" : "url not allowed") << c.url;
    if (c.accepted) want_opened.push_back(c.url);
  }
  // Accepted addresses reach the opener unchanged and in order, and refused ones do not reach it.
  EXPECT_EQ(rec.opened, want_opened);
}

TEST(OpenExternal, StartFailuresReachThePage) {
  Recorder rec;
  // The opener's own error text becomes the failure reply word for word.
  rec.open_result = fail("No such file or directory (os error 2)");
  EXPECT_EQ(rec.run("open_external", {{"url", "https://qorvastudio.vn/app-login.html?"}}),
            "No such file or directory (os error 2)");
  EXPECT_EQ(rec.run("open_external", {{"url", 5}}),
            "invalid args `url` for command `open_external`: invalid type: integer `5`, expected a "
            "string");
  EXPECT_EQ(rec.run_body("open_external", Bytes{'h', 't'}),
            "invalid args `url` for command `open_external`: command open_external expected a value "
            "for key url but the IPC call used a bytes payload");
  // Just the first call got as far as the opener. The number and the bytes payload failed while
  // the argument was being decoded.
  EXPECT_EQ(rec.opened.size(), 1u);
}

}  // namespace
}  // namespace qorva::commands
