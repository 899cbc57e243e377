/*
 * Sends hand-built requests through handle_call and checks the reply each one gets, following a
 * call from the access gate to the command router or plugin callback and back over its reply
 * channel. The Bridge fixture joins the shipped policy to the real router, while the dispatch and
 * gate tests use small policies and stub callbacks, so that a refusal can be told from an unknown
 * command. The policy in a BridgeContext is a bare pointer and must outlive the calls. The
 * remaining tests cover key matching, the log line for a wrong key and the split between local and
 * remote callers.
 */
#include <gtest/gtest.h>

#include "src/commands/bridge.h"
#include "src/commands/command_router.h"

namespace qorva::commands {
namespace {

// The real router and shipped policy; the two services record what they were asked to do.
class Bridge : public ::testing::Test {
 protected:
  // The policy must be moved into its member before the context takes its address. If it cannot be
  // built, the assertion ends the setup and GoogleTest skips the test body, so the tests use the
  // policy without checking it again.
  void SetUp() override {
    auto built = settings::shipped_access_policy("qorvastudio.vn");
    ASSERT_TRUE(built);
    policy = std::move(*built);
    router =
        std::make_unique<CommandRouter>(CommandServices{[this](std::string_view d) { lines.emplace_back(d); },
                                                        [this](const std::string& url) -> Result<void> {
                                                          opened.push_back(url);
                                                          return {};
                                                        },
                                                        sign_in_prefix("qorvastudio.vn")});
    context.key = BridgeKey::from_text("0123456789abcdefghij");
    context.policy = policy.get();
    context.router = [this](CommandRequest& r) { return router->handle(r); };
    // The result has three states: no value means there is no plugin of that name, false means the
    // plugin lacks the command, and true means it took the call.
    context.plugins = [this](std::string_view name, CommandRequest& r) -> std::optional<bool> {
      if (name != "window") return std::nullopt;
      plugin_commands.push_back(r.command);
      return r.command == "known" ? std::optional<bool>(true) : std::optional<bool>(false);
    };
    context.error_line = [this](std::string_view l) { errors.emplace_back(l); };
  }

  // Sends one call and returns its replies (there must never be more than one).
  std::vector<CommandReply> call(std::string command, nlohmann::json body,
                                 std::string caller = "https://qorvastudio.vn/studio",
                                 std::string window = "main") {
    std::vector<CommandReply> replies;
    CommandRequest r;
    r.command = std::move(command);
    r.body = std::move(body);
    r.caller_url = *web::parse_url(caller);
    r.window_label = std::move(window);
    r.webview_label = r.window_label;
    r.reply_channel = ReplyChannel([&replies](CommandReply reply) { replies.push_back(reply); });
    // The request is moved away below, so a copy of its channel is kept. Both copies share one
    // used state, which is how a reply sent through the request shows up here.
    auto channel = r.reply_channel;
    handle_call(context, std::move(r));
    EXPECT_EQ(channel.used(), !replies.empty());
    // A snapshot is taken before the second send, so the caller gets what the call itself produced
    // even if that send were to add an entry.
    const auto answered = replies;
    if (!answered.empty()) {
      channel.send(CommandReply::error("second reply"));  // must be swallowed
      EXPECT_EQ(replies.size(), 1u);
    }
    return answered;
  }

  // A success, no reply and several replies all give the same marker text, so a comparison with
  // the wanted message fails readably instead of reading a missing entry.
  static std::string failure(const std::vector<CommandReply>& replies) {
    if (replies.size() != 1 || replies[0].kind != CommandReply::Kind::Failure) return "<no failure>";
    return replies[0].failure.get<std::string>();
  }

  // The context points at the policy and calls the router, so it is declared after both and
  // destroyed before them.
  std::unique_ptr<settings::AccessPolicy> policy;
  std::unique_ptr<CommandRouter> router;
  BridgeContext context;
  std::vector<std::string> lines, opened, errors, plugin_commands;
};

// One remote and one local caller are both granted. The unknown member "extra" does not fail the
// call, and the two recorded lines show that the service ran once for each caller.
TEST_F(Bridge, GrantedCallsResolveWithNull) {
  for (const char* caller : {"https://qorvastudio.vn/studio", "qorva://localhost/"}) {
    auto replies = call("bench_report", {{"data", "hello"}, {"extra", 1}}, caller);
    ASSERT_EQ(replies.size(), 1u) << caller;
    EXPECT_EQ(replies[0].kind, CommandReply::Kind::Json);
    EXPECT_EQ(replies[0].json, "null");
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"hello", "hello"}));
}

TEST_F(Bridge, TextsThePageCanReceive) {
  struct Case {
    const char* command;
    nlohmann::json body;
    const char* caller;
    const char* window;
    const char* want;
  } cases[] = {
      {"bench_report",
       {{"data", 1}},
       "https://qorvastudio.vn/",
       "main",
       "invalid args `data` for command `bench_report`: invalid type: integer `1`, expected a string"},
      {"bench_report", nullptr, "https://qorvastudio.vn/", "main",
       "invalid args `data` for command `bench_report`: command bench_report missing required key data"},
      {"bench_report",
       {{"data", "x"}},
       "http://127.0.0.1:8080/",
       "main",
       "Command bench_report not allowed by ACL"},
      {"bench_report",
       {{"data", "x"}},
       "https://qorvastudio.vn/",
       "other",
       "Command bench_report not allowed by ACL"},
      {"Bench_Report",
       {{"data", "x"}},
       "qorva://localhost/",
       "main",
       "Command Bench_Report not allowed by ACL"},
      {"nope", {}, "qorva://localhost/", "main", "Command nope not allowed by ACL"},
      {"plugin:window|start_dragging",
       {},
       "qorva://localhost/",
       "main",
       "Command plugin:window|start_dragging not allowed by ACL"},
      {"plugin:webview|print",
       {},
       "https://qorvastudio.vn/",
       "main",
       "Command plugin:webview|print not allowed by ACL"},
      {"open_external",
       {{"url", "https://qorvastudio.vn/app-login.html"}},
       "qorva://localhost/",
       "main",
       "url not allowed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure(call(c.command, c.body, c.caller, c.window)), c.want) << c.command;
  }
  // No row may reach a service or plugin. The open_external row passes the gate, as its text is
  // not the ACL one, but its address is refused before the opener is called.
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(plugin_commands.empty());
}

TEST_F(Bridge, OnlyTheShellsKeyIsAccepted) {
  // The near misses are an empty key, a last letter in the other case, one character too many and
  // one too few.
  for (const char* key : {"", "0123456789abcdefghiJ", "0123456789abcdefghij0", "0123456789abcdefghi"}) {
    EXPECT_FALSE(context.key.matches(key)) << key;
  }
  EXPECT_TRUE(context.key.matches("0123456789abcdefghij"));
  EXPECT_EQ(wrong_key_line("0123456789abcdefghiJ", context.key.text()),
            "[bridge] dropped a call with a wrong bridge key: \"0123456789abcdefghiJ\"");
}

TEST(WrongKeyLine, NamesTheReceivedKeyAndNeverTheShells) {
  const std::string prefix = "[bridge] dropped a call with a wrong bridge key: ";
  const std::string own = "0123456789abcdefghij";
  const std::string n_key = "nABCDEFGHIJKLMNOPQRS";  // a key that starts with "n"
  struct Case {
    std::string received;
    std::string own;
    std::string want;
  } cases[] = {
      {"", own, prefix + "\"\""},
      {"zzz\nline", own, prefix + "\"zzz\\nline\""},
      // The shell's key inside a longer text, as merged headers would carry it.
      {"the page's own, " + own, own, prefix + "\"the page's own, ~key~\""},
      {own + own, own, prefix + "\"~key~~key~\""},
      // Escaping can form the key: a line feed before the rest of a key that starts with "n".
      {"\n" + n_key.substr(1), n_key, prefix + "\"\\~key~\""},
      // Long texts are cut; a key cut off by that is not shown either.
      {std::string(100, 'a'), own, prefix + "\"" + std::string(64, 'a') + "\" (the first 64 of 100 bytes)"},
      {std::string(60, 'a') + own, own,
       prefix + "\"" + std::string(60, 'a') + "0123\" (the first 64 of 80 bytes)"},
  };
  // The "\n" row shows that the key is masked after escaping: the line feed becomes a backslash
  // and an n, and that n completes the key. In the last row 60 + 20 bytes are cut at 64, which
  // leaves 0123, so the search below is for the whole key.
  for (const auto& c : cases) {
    const std::string line = wrong_key_line(c.received, c.own);
    EXPECT_EQ(line, c.want) << c.received;
    EXPECT_EQ(line.find(c.own), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  }
}

// With a policy that grants everything, dispatch itself can be seen.
TEST(BridgeDispatch, RoutesOwnAndPluginCommandsWithTheirTexts) {
  auto everything = [](std::initializer_list<const char*> names) {
    settings::AccessPolicy::Map allowed;
    for (const char* n : names) {
      allowed[n] = {settings::AccessEntry{settings::OriginContext::local(), {"*"}, {}, {}}};
    }
    return std::make_unique<settings::AccessPolicy>(allowed, settings::AccessPolicy::Map{}, true);
  };
  // Each command in the table below needs its full text here, plugin prefix included, or the gate
  // would answer with the ACL text before dispatch is reached.
  auto policy = everything({"unknown", "plugin:window|known", "plugin:window|missing", "plugin:window",
                            "plugin:window|known|extra", "plugin:nope|x"});
  std::vector<std::string> seen;
  BridgeContext context;
  context.key = BridgeKey::from_text("k");
  context.policy = policy.get();
  // Declining every command makes handle_call itself write the "not found" reply.
  context.router = [](CommandRequest&) { return false; };
  context.plugins = [&](std::string_view name, CommandRequest& r) -> std::optional<bool> {
    if (name != "window") return std::nullopt;
    seen.push_back(r.command);
    if (r.command != "known") return false;
    reply(r, CommandReply::ok_json("1"));
    return true;
  };
  struct Case {
    const char* command;
    const char* failure;  // nullptr: success
  } cases[] = {
      {"unknown", "Command unknown not found"}, {"plugin:window|known", nullptr},
      {"plugin:window|known|extra", nullptr},   {"plugin:window|missing", "Command missing not found"},
      {"plugin:window", "Command  not found"},  {"plugin:nope|x", "plugin nope not found"},
  };
  // The plugin name ends at the first bar and the command at the next, so
  // "plugin:window|known|extra" runs "known". With no bar the command is empty, which explains the
  // two spaces in "Command  not found".
  for (const auto& c : cases) {
    std::vector<CommandReply> replies;
    CommandRequest r;
    r.command = c.command;
    r.caller_url = *web::parse_url("qorva://localhost/");
    r.window_label = "w";
    r.reply_channel = ReplyChannel([&](CommandReply reply) { replies.push_back(reply); });
    handle_call(context, std::move(r));
    ASSERT_EQ(replies.size(), 1u) << c.command;
    if (c.failure == nullptr) {
      EXPECT_EQ(replies[0].json, "1") << c.command;
    } else {
      EXPECT_EQ(replies[0].failure, c.failure) << c.command;
    }
  }
  // "unknown" goes to the router and "nope" is turned away before the push, so just the four
  // window calls are listed, in table order.
  EXPECT_EQ(seen, (std::vector<std::string>{"known", "known", "missing", ""}));
}

TEST(BridgeGate, SkippedOnlyForLocalOwnCommandsWithoutAManifest) {
  settings::AccessPolicy no_manifest({}, {}, false);
  BridgeContext context;
  context.key = BridgeKey::from_text("k");
  context.policy = &no_manifest;
  // This router accepts everything, so "ok" below means that the gate let the call through.
  context.router = [](CommandRequest& r) {
    reply(r, CommandReply::null());
    return true;
  };
  auto outcome = [&](const char* command, const char* caller) {
    std::string got = "<none>";
    CommandRequest r;
    r.command = command;
    r.caller_url = *web::parse_url(caller);
    r.reply_channel = ReplyChannel([&](CommandReply reply) {
      got = reply.kind == CommandReply::Kind::Failure ? reply.failure.get<std::string>() : "ok";
    });
    handle_call(context, std::move(r));
    return got;
  };
  EXPECT_EQ(outcome("anything", "qorva://localhost/"), "ok");
  EXPECT_EQ(outcome("anything", "qorva-ipc://localhost/"), "ok");
  EXPECT_EQ(outcome("anything", "https://qorvastudio.vn/"), "Command anything not allowed by ACL");
  // No plugin callback is set in this context; the refusal comes from the gate, even for a local
  // caller.
  EXPECT_EQ(outcome("plugin:x|y", "qorva://localhost/"), "Command plugin:x|y not allowed by ACL");
}

TEST(ClassifyOrigin, LocalSchemeFrontendBaseAndOwnSchemes) {
  BridgeContext context;
  auto kind = [&](const char* url) {
    auto parsed = web::parse_url(url);
    // ASSERT_TRUE cannot be used here, because it returns without a value and this lambda returns
    // a bool.
    EXPECT_TRUE(parsed) << url;
    return std::holds_alternative<settings::LocalOrigin>(classify_origin(context, *parsed));
  };
  EXPECT_TRUE(kind("qorva://localhost/"));
  EXPECT_TRUE(kind("qorva://other/"));  // a scheme of the shell's own
  EXPECT_TRUE(kind("qorva-ipc://localhost/"));
  EXPECT_FALSE(kind("https://localhost/"));
  EXPECT_FALSE(kind("http://localhost:8080/"));
  // The same address was remote just above and becomes local once it is the frontend base. The
  // path may differ, but another port (8081) or scheme (https) keeps a caller remote.
  context.frontend_base = *web::parse_url("http://localhost:8080/");
  EXPECT_TRUE(kind("http://localhost:8080/studio"));
  EXPECT_FALSE(kind("http://localhost:8081/studio"));
  EXPECT_FALSE(kind("https://localhost:8080/studio"));
  // A remote origin keeps the whole address, query and fragment included.
  auto remote = classify_origin(context, *web::parse_url("https://qorvastudio.vn/a?b#c"));
  EXPECT_EQ(std::get<settings::RemoteOrigin>(remote).url, "https://qorvastudio.vn/a?b#c");
}

}  // namespace
}  // namespace qorva::commands
