/*
 * Tests which callers may run which commands. The fixture builds the policy the shell ships with,
 * and its tests check the stored entries, then the answers resolve gives for a command, window,
 * web view and origin, first alone and then from several threads. Hand-made policies cover what
 * the shipped one lacks: deny entries, scopes, window globs and web-view patterns. The last test
 * covers how the text of a remote pattern is split into components and filled with defaults.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "src/settings/access_policy.h"

namespace qorva::settings {
namespace {

class ShippedPolicy : public ::testing::Test {
 protected:
  void SetUp() override {
    auto built = shipped_access_policy("qorvastudio.vn");
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test dereferences a null
    // policy.
    ASSERT_TRUE(built) << built.error().message;
    policy = std::move(*built);
  }
  std::unique_ptr<AccessPolicy> policy;
};

// Relies on allowed() iterating in name order. The order inside each list matters too: entry 0 is
// the local grant and entry 1 the remote one, which the pattern test below indexes directly.
TEST_F(ShippedPolicy, HoldsExactlyTheTwoOwnCommands) {
  ASSERT_EQ(policy->allowed().size(), 2u);
  auto it = policy->allowed().begin();
  EXPECT_EQ(it->first, "bench_report");
  EXPECT_EQ((++it)->first, "open_external");
  for (const auto& [name, entries] : policy->allowed()) {
    ASSERT_EQ(entries.size(), 2u) << name;
    EXPECT_TRUE(entries[0].origin.is_local());
    EXPECT_FALSE(entries[1].origin.is_local());
    for (const auto& e : entries) {
      EXPECT_EQ(e.windows, std::vector<std::string>{"main"});
      EXPECT_TRUE(e.webviews.empty());
      EXPECT_FALSE(e.scope.has_value());
    }
  }
  EXPECT_TRUE(policy->denied().empty());
  EXPECT_TRUE(policy->own_command_manifest());
}

TEST_F(ShippedPolicy, RemotePatternComponents) {
  const auto* p = policy->allowed().at("bench_report")[1].origin.pattern();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->protocol(), "https");
  EXPECT_EQ(p->username(), "*");
  EXPECT_EQ(p->password(), "*");
  EXPECT_EQ(p->hostname(), "qorvastudio.vn");
  // Empty means the scheme's default port. That is why the grant table accepts `:443`, which URL
  // parsing drops for https, and refuses `:8443`.
  EXPECT_EQ(p->port(), "");
  EXPECT_EQ(p->pathname(), "/*");
  EXPECT_EQ(p->search(), "*");
  EXPECT_EQ(p->hash(), "*");
}

// Window labels, command names and host names must match in full: "mainx", "bench_report " with a
// trailing space and the www host are all refused. Query, fragment and user info do not affect a
// grant, since those components are "*".
TEST_F(ShippedPolicy, ResolvesTheGrantTable) {
  const CallerOrigin local = LocalOrigin{};
  auto remote = [](const char* url) { return CallerOrigin{RemoteOrigin{url}}; };
  struct Case {
    const char* command;
    const char* window;
    CallerOrigin origin;
    int granted_entry;  // 0: refused; 1 or 2: the one entry expected
  } cases[] = {
      {"bench_report", "main", remote("https://qorvastudio.vn/studio"), 2},
      {"open_external", "main", remote("https://qorvastudio.vn/"), 2},
      {"bench_report", "main", remote("https://qorvastudio.vn/a/b?x=1#frag"), 2},
      {"bench_report", "main", remote("https://user:pw@qorvastudio.vn/x"), 2},
      {"bench_report", "main", remote("https://qorvastudio.vn:443/x"), 2},  // default port
      {"bench_report", "main", remote("https://qorvastudio.vn:8443/x"), 0},
      {"bench_report", "main", remote("https://www.qorvastudio.vn/x"), 0},
      {"bench_report", "main", remote("https://qorvastudio.vn.evil.example/x"), 0},
      {"bench_report", "main", remote("http://qorvastudio.vn/x"), 0},
      {"bench_report", "main", remote("https://example.com/x"), 0},
      {"bench_report", "main", remote("http://127.0.0.1:8080/x"), 0},
      {"bench_report", "main", local, 1},
      {"open_external", "main", local, 1},
      {"bench_report", "Main", local, 0},
      {"bench_report", "mainx", local, 0},
      {"bench_report", "xmain", local, 0},
      {"bench_report", "", local, 0},
      {"open_external", "other", remote("https://qorvastudio.vn/studio"), 0},
      {"Bench_Report", "main", local, 0},
      {"bench_report ", "main", local, 0},
      {"plugin:window|set_title", "main", remote("https://qorvastudio.vn/studio"), 0},
      {"plugin:window|start_dragging", "main", local, 0},
      {"plugin:event|listen", "main", remote("https://qorvastudio.vn/studio"), 0},
      {"plugin:updater|check", "main", local, 0},
      {"plugin:webview|print", "main", local, 0},
  };
  for (const auto& c : cases) {
    // The web view label is the same for all cases; the shipped entries list no web views, so the
    // window label decides.
    auto grants = policy->resolve(c.command, c.window, "main", c.origin);
    if (c.granted_entry == 0) {
      EXPECT_TRUE(grants.empty()) << c.command << " in " << c.window;
      continue;
    }
    ASSERT_EQ(grants.size(), 1u) << c.command << " in " << c.window;
    // Entry 1 is the local one, so is_local() tells which of the two entries granted the call.
    EXPECT_EQ(grants[0].origin.is_local(), c.granted_entry == 1) << c.command;
  }
}

// The remote entry names no window but the web view "view", so a page in window "main" gets it
// through the web view alone, with scope 7. The local entry does not fit that page. With the deny
// map added the same call yields nothing, although the deny entry names neither window nor web
// view.
TEST(AccessPolicyRules, DeniedWinsAndWebViewPatternsCount) {
  auto remote = OriginContext::remote("https://a.example/*");
  ASSERT_TRUE(remote);
  AccessPolicy::Map allowed;
  allowed["cmd"] = {AccessEntry{OriginContext::local(), {"win-*"}, {}, std::nullopt},
                    AccessEntry{*remote, {}, {"view"}, 7}};
  AccessPolicy::Map denied;
  denied["cmd"] = {AccessEntry{*remote, {}, {}, std::nullopt}};
  AccessPolicy with_deny(allowed, denied, true);
  AccessPolicy without_deny(allowed, {}, true);

  const CallerOrigin page = RemoteOrigin{"https://a.example/p"};
  EXPECT_TRUE(with_deny.resolve("cmd", "main", "view", page).empty());
  auto grants = without_deny.resolve("cmd", "main", "view", page);
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0].scope, 7u);
  // A deny entry for remote pages leaves local callers alone; globs match window labels.
  EXPECT_EQ(with_deny.resolve("cmd", "win-2", "x", LocalOrigin{}).size(), 1u);
  // "win" lacks the hyphen that "win-*" requires.
  EXPECT_TRUE(with_deny.resolve("cmd", "win", "x", LocalOrigin{}).empty());
}

TEST_F(ShippedPolicy, ConcurrentResolutionsGiveTheSingleThreadedAnswers) {
  // Pages of several web views call at once; each resolution must see the whole policy.
  struct Call {
    const char* command;
    const char* window;
    CallerOrigin origin;
  };
  const std::vector<Call> calls = {
      {"bench_report", "main", RemoteOrigin{"https://qorvastudio.vn/studio"}},
      {"open_external", "main", LocalOrigin{}},
      {"bench_report", "main", RemoteOrigin{"https://www.qorvastudio.vn/x"}},
      {"open_external", "other", RemoteOrigin{"https://qorvastudio.vn/a?b#c"}},
      {"plugin:updater|check", "main", LocalOrigin{}},
  };
  // The answers are taken on one thread first and compared with literal counts, so a wrong
  // baseline cannot make the threaded run pass. The three zeros come from the www host, the window
  // "other" and a command with no entry.
  std::vector<std::size_t> expected;
  for (const auto& c : calls)
    expected.push_back(policy->resolve(c.command, c.window, "main", c.origin).size());
  ASSERT_EQ(expected, (std::vector<std::size_t>{1, 1, 0, 0, 0}));

  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 6; ++t) {
    // t is copied because the loop changes it while the thread runs; the rest is shared by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (std::size_t i = 0; i < 300; ++i) {
        // Starting at offset t makes threads ask different questions at about the same time:
        // thread 1 begins with call 1, while thread 5 wraps round to call 0.
        const std::size_t k = (i + t) % calls.size();
        const auto& c = calls[k];
        if (policy->resolve(c.command, c.window, "main", c.origin).size() != expected[k]) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// A path of just "/" counts as absent and becomes "*", whereas "/app" is kept as it is. A given
// query replaces the default "*".
TEST(CompileRemotePattern, FillsDefaultsOnlyWhereAbsentOrEmpty) {
  struct Case {
    const char* text;
    const char* port;
    const char* pathname;
    const char* search;
  } cases[] = {
      {"https://h.example", "", "*", "*"},
      {"https://h.example/", "", "*", "*"},
      {"https://h.example:8443/app/*", "8443", "/app/*", "*"},
      {"https://h.example/app?x=1", "", "/app", "x=1"},
  };
  for (const auto& c : cases) {
    auto p = compile_remote_pattern(c.text);
    ASSERT_TRUE(p) << c.text << ": " << p.error().message;
    EXPECT_EQ(p->port(), c.port) << c.text;
    EXPECT_EQ(p->pathname(), c.pathname) << c.text;
    EXPECT_EQ(p->search(), c.search) << c.text;
    EXPECT_EQ(p->hash(), "*") << c.text;
  }
  // The parenthesis opens a group that is never closed, so compiling returns an error.
  EXPECT_FALSE(compile_remote_pattern("https://h.example/(").has_value());
}

}  // namespace
}  // namespace qorva::settings
