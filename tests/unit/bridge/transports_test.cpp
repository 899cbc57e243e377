// Both transports end to end with the real router and the shipped policy, against a web view
// that records what is evaluated in it and responders that record what is sent.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "src/commands/command_router.h"
#include "src/commands/scheme_intake.h"
#include "src/commands/transports.h"
#include "src/commands/wire.h"
#include "src/shell/web_view_core.h"

namespace qorva::commands {
namespace {

// The granted key. The scheme test also sends this text with the case of its last letter changed,
// so a comparison that ignored case or stopped short of the last character would fail there.
constexpr const char* kKey = "0123456789abcdefghij";

// A web view that shows the shell's local page, whatever the calls say about themselves.
class RecordingView final : public shell::WebViewCore {
 public:
  std::string current_uri() const override { return "qorva://localhost/"; }
  std::string creation_uri() const override { return "qorva://localhost/"; }
  std::string window_label() const override { return "main"; }
  std::string label() const override { return "main"; }
  void evaluate_script(std::string script, std::string world) override {
    // Stored in the opposite order to the parameters: world first, then script. Expected pairs in
    // the tests follow the stored order, and an empty world is the page's own.
    evaluated.emplace_back(std::move(world), std::move(script));
  }
  void load_uri(std::string) override {}
  void load_html_as(std::string, std::string) override {}
  std::vector<std::pair<std::string, std::string>> evaluated;  // world, script
};

// The responders made here hold a pointer to this object, so it must outlive every call still
// waiting for an answer. Tests either declare it before the transport that parks calls, or call
// document_gone() on the fixture's longer-lived refused before they return.
struct Responses {
  std::vector<shell::SchemeResponse> sent;
  shell::SchemeResponder make() {
    return shell::SchemeResponder(std::make_shared<shell::SchemeResponder::State>(
        [this](shell::SchemeResponse r) { sent.push_back(std::move(r)); }));
  }
};

std::string header(const shell::SchemeResponse& r, std::string_view name) {
  // A missing header comes back as a marker text, so a failed comparison tells an absent header
  // from one that was sent empty.
  const std::string* v = find_header(r.headers, name);
  return v ? *v : "<absent>";
}

std::string text(const shell::SchemeResponse& r) { return {r.body.begin(), r.body.end()}; }

class Transports : public ::testing::Test {
 protected:
  // Builds from the inside out: the policy and router come first because the context points at
  // them, and the context must be complete before RefusedCalls takes it. The policy, router and
  // context are real; the service callbacks, plugin hook and view are the recording parts.
  void SetUp() override {
    auto built = settings::shipped_access_policy("qorvastudio.vn");
    ASSERT_TRUE(built);
    policy = std::move(*built);
    // The first service collects the text that bench_report is given, so lines shows which calls
    // really reached the handler. The second one succeeds without doing anything.
    router = std::make_unique<CommandRouter>(CommandServices{
        [this](std::string_view d) { lines.emplace_back(d); },
        [](const std::string&) -> Result<void> { return {}; }, sign_in_prefix("qorvastudio.vn")});
    auto ctx = std::make_shared<BridgeContext>();
    ctx->key = BridgeKey::from_text(kKey);
    // A plain pointer: the fixture keeps ownership, and policy is declared before context so that
    // it is destroyed after it.
    ctx->policy = policy.get();
    ctx->router = [this](CommandRequest& r) { return router->handle(r); };
    ctx->plugins = [this](std::string_view name, CommandRequest& r) -> std::optional<bool> {
      // nullopt says that no plugin has this name, while true says that the call was taken. The
      // copy pushed into kept holds on to the request's responder, so the call stays open until
      // kept is cleared.
      if (name != "keeper") return std::nullopt;
      kept.push_back(r);  // takes the call and answers later, or never
      return true;
    };
    ctx->error_line = [this](std::string_view l) { errors.emplace_back(l); };
    context = ctx;
    refused = std::make_shared<RefusedCalls>(context);
    core = std::make_shared<RecordingView>();
    view = shell::WebViewRef(core);
  }

  shell::SchemeRequest post(std::string key = kKey, std::string body = R"({"data":"x"})") {
    shell::SchemeRequest r;
    r.method = "POST";
    r.uri = "qorva-ipc://localhost/bench_report";
    // The order matters: tests reach Origin as headers[0] and Content-Type as headers[1], and
    // remove the key with pop_back(). Add new headers between Content-Type and the key.
    r.headers = {{"Origin", "qorva://localhost"},
                 {"Content-Type", "application/json"},
                 {"Qorva-Callback", "1"},
                 {"Qorva-Error", "2"},
                 {"Qorva-Bridge-Key", std::move(key)}};
    // The body is produced on demand and each production is counted, which lets a test prove that
    // a refused call was turned away before its body was touched.
    r.body = shell::SchemeBody([this, body] {
      ++body_reads;
      return ByteBuffer(std::vector<std::uint8_t>(body.begin(), body.end()));
    });
    return r;
  }

  std::unique_ptr<settings::AccessPolicy> policy;
  std::unique_ptr<CommandRouter> router;
  std::shared_ptr<const BridgeContext> context;
  std::shared_ptr<RefusedCalls> refused;
  std::shared_ptr<RecordingView> core;
  shell::WebViewRef view;
  std::vector<std::string> lines, errors;
  std::vector<CommandRequest> kept;
  int body_reads = 0;
};

TEST_F(Transports, WrongKeyOnTheSchemeIsParkedUnreadAndUnanswered) {
  Responses responses;
  SchemeTransport transport(context);
  for (const char* key : {"", "0123456789abcdefghiJ"}) {
    // A body that would not even parse: it is never looked at.
    transport.handle(post(key, "{not json"), view, responses.make());
  }
  // Both wrong keys leave a parked call and one error line each, with no read and no response. The
  // good call that follows on the same transport is read once and answered, so earlier refusals do
  // not block it.
  EXPECT_EQ(body_reads, 0);
  EXPECT_TRUE(responses.sent.empty());
  EXPECT_EQ(transport.refused().parked().size(), 2u);
  EXPECT_EQ(errors.size(), 2u);
  EXPECT_TRUE(lines.empty());

  transport.handle(post(), view, responses.make());
  EXPECT_EQ(body_reads, 1);
  ASSERT_EQ(responses.sent.size(), 1u);
  EXPECT_EQ(header(responses.sent[0], "Qorva-Result"), "ok");
  EXPECT_EQ(lines, std::vector<std::string>{"x"});
}

TEST_F(Transports, PastTheCapOnlyTheOldestParkedCallIsFinished) {
  Responses responses;
  {
    // With a cap of 3, the fourth wrong call pushes one out: 4 - 3 = 1 response inside the block.
    // Leaving the block destroys the transport and its RefusedCalls, which finishes the other 3,
    // giving 4.
    SchemeTransport transport(context, std::make_shared<RefusedCalls>(context, 3));
    for (int i = 0; i < 4; ++i) transport.handle(post("wrong"), view, responses.make());
    ASSERT_EQ(responses.sent.size(), 1u);
    EXPECT_EQ(transport.refused().parked().size(), 3u);
  }
  // The rest are finished when the web view's transport goes away.
  ASSERT_EQ(responses.sent.size(), 4u);
  for (const auto& r : responses.sent) {
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(text(r), "the call was dropped");
  }
}

// A wrong-key request whose body WebKit says is `size` bytes; the body itself is never made.
shell::SchemeRequest sized(shell::SchemeRequest request, std::size_t size) {
  // The second function reports the size without making the body, so a test can claim 512 MiB at
  // no memory cost. The bound is therefore checked against the reported size.
  request.body = shell::SchemeBody([] { return ByteBuffer(); }, [size] { return size; });
  return request;
}

TEST_F(Transports, ParkedCallsAreBoundedInBytesAndEndWithTheirDocument) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  Responses responses;
  SchemeTransport transport(context, refused);
  // A body past the bound alone is finished at once.
  transport.handle(sized(post("wrong"), 512 * kMiB), view, responses.make());
  ASSERT_EQ(responses.sent.size(), 1u);
  EXPECT_EQ(responses.sent[0].status, 503);
  EXPECT_EQ(header(responses.sent[0], "Access-Control-Allow-Origin"), "*");
  // Past the bound in all, the oldest are finished until the rest fit.
  for (int i = 0; i < 3; ++i) transport.handle(sized(post("wrong"), 6 * kMiB), view, responses.make());
  // Three bodies of 6 MiB make 18 MiB, which is over the bound. Finishing one leaves 12 MiB, which
  // fits, so two stay parked. The responses are the oversized call plus this one; document_gone()
  // later adds the remaining two to make 4.
  EXPECT_EQ(responses.sent.size(), 2u);
  EXPECT_EQ(refused->parked().size(), 2u);
  EXPECT_LE(refused->parked().bytes(), ParkedCalls::kByteCap);
  EXPECT_GE(refused->parked().bytes(), 12 * kMiB);
  // The document goes away: every call it left parked is finished.
  refused->document_gone();
  EXPECT_EQ(responses.sent.size(), 4u);
  EXPECT_EQ(refused->parked().size(), 0u);
  EXPECT_EQ(refused->parked().bytes(), 0u);
  for (const auto& r : responses.sent)
    EXPECT_EQ(std::pair(r.status, text(r)), std::pair(503, std::string("the call was dropped")));
}

TEST_F(Transports, EveryResponseOnTheSchemeCarriesBothCorsHeaders) {
  // Each request starts as a fresh copy of the good call and differs in one respect, so a failure
  // points to a single cause.
  auto with = [this](auto change) {
    auto r = post();
    change(r);
    return r;
  };
  const shell::SchemeRequest requests[] = {
      with([](auto& r) { r.method = "OPTIONS"; }),
      with([](auto& r) { r.method = "GET"; }),
      with([](auto& r) { r.headers.pop_back(); }),                        // no key header
      with([](auto& r) { r.headers[1].second = "text/html"; }),           // type not taken
      with([](auto&) {}),                                                 // granted
      with([](auto& r) { r.uri = "qorva-ipc://localhost/nope"; }),        // refused by the policy
      with([](auto& r) { r.headers[0].second = "http://127.0.0.1:1"; }),  // remote caller
  };
  Responses responses;
  {
    // A cap of 1 makes both endings of a parked call happen here: the second wrong call pushes out
    // the first, and the end of the block finishes the second. That is the + 2 in the count below,
    // 7 + 2 = 9.
    SchemeTransport transport(context, std::make_shared<RefusedCalls>(context, 1));
    for (const auto& r : requests) transport.handle(r, view, responses.make());
    transport.handle(post("wrong"), view, responses.make());
    transport.handle(post("wrong"), view, responses.make());  // finishes the first parked call
  }
  EXPECT_EQ(responses.sent.size(), std::size(requests) + 2);
  for (const auto& r : responses.sent) {
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "*") << r.status << " " << text(r);
    EXPECT_EQ(header(r, "Access-Control-Expose-Headers"), wire::kResultHeader) << r.status;
  }
}

TEST_F(Transports, ACallAHandlerDropsUnansweredStillGetsAReadableAnswer) {
  settings::AccessPolicy::Map allowed;
  // The entry must match what the view reports: a local origin and the label "main". The shipped
  // policy is replaced so that the call gets past the access check and reaches the plugin hook.
  allowed["plugin:keeper|x"] = {settings::AccessEntry{settings::OriginContext::local(), {"main"}, {}, {}}};
  settings::AccessPolicy keeper_policy(std::move(allowed), {}, true);
  // Copies the fixture's context, so the key, router and plugin hook stay the same and only the
  // policy changes. keeper_policy is declared before the transport and so outlives it.
  auto ctx = std::make_shared<BridgeContext>(*context);
  ctx->policy = &keeper_policy;
  Responses responses;
  SchemeTransport transport(ctx);
  auto r = post();
  // %3A and %7C are the encoded colon and bar, so the command name must be decoded to
  // plugin:keeper|x before the policy lookup can match.
  r.uri = "qorva-ipc://localhost/plugin%3Akeeper%7Cx";
  transport.handle(r, view, responses.make());
  EXPECT_TRUE(responses.sent.empty());
  ASSERT_EQ(kept.size(), 1u);
  // Clearing kept releases the responder unanswered, and that release itself sends the 500. Parked
  // calls that are dropped get 503 instead.
  kept.clear();  // the plugin lets go without answering
  ASSERT_EQ(responses.sent.size(), 1u);
  EXPECT_EQ(responses.sent[0].status, 500);
  EXPECT_EQ(header(responses.sent[0], "Access-Control-Allow-Origin"), "*");
}

// The arguments are joined in without escaping, so they must not contain quotes or backslashes.
// Callback 7 is the success reply and 8 the error reply, which is how the expected scripts tell
// the outcomes apart.
std::string message(std::string_view key, std::string_view url, std::string_view cmd = "bench_report") {
  return R"({"key":")" + std::string(key) + R"(","url":")" + std::string(url) +
         R"(","callback":7,"error":8,"call":{"cmd":")" + std::string(cmd) +
         R"(","payload":{"data":"m"},"options":{}}})";
}

TEST_F(Transports, MessagesAreJudgedByTheDocumentThatPostedThem) {
  // The view shows the local page; the caller's own address decides.
  struct Case {
    std::string url;
    std::string reply;
  } cases[] = {
      {"qorva://localhost/page.html", "window.qorvaStudio.runCallback(7, null);"},
      {"https://qorvastudio.vn/studio", "window.qorvaStudio.runCallback(7, null);"},
      {"http://127.0.0.1:4000/race.html",
       "window.qorvaStudio.runCallback(8, \"Command bench_report not allowed by ACL\");"},
      {"https://qorvastudio.vn:8443/",
       "window.qorvaStudio.runCallback(8, \"Command bench_report not allowed by ACL\");"},
  };
  for (const auto& c : cases) {
    core->evaluated.clear();
    handle_message(*context, message(kKey, c.url), view, *refused);
    ASSERT_EQ(core->evaluated.size(), 1u) << c.url;
    // Replies go to the page object in the page's own world.
    EXPECT_EQ(core->evaluated[0], (std::pair<std::string, std::string>{"", c.reply}));
  }
  // Two of the four calls ran. The other two were answered through callback 8 without reaching the
  // handler, and a refusal by the policy writes no error line, unlike a wrong key.
  EXPECT_EQ(lines, (std::vector<std::string>{"m", "m"}));
  EXPECT_TRUE(errors.empty());
}

TEST_F(Transports, WrongKeyMessagesAreDroppedAndBadOnesGetAConsoleError) {
  handle_message(*context, message("wrong", "qorva://localhost/"), view, *refused);
  // A "key" member inside the call is the call's own member: the envelope's key decides.
  std::string inner = message("wrong", "qorva://localhost/");
  // The first "cmd" in the text is the one inside call, so the right key lands there while the
  // envelope keeps the wrong one.
  inner.insert(inner.find(R"("cmd")"), R"("key":")" + std::string(kKey) + R"(",)");
  handle_message(*context, inner, view, *refused);
  EXPECT_TRUE(core->evaluated.empty());
  EXPECT_EQ(errors.size(), 2u);
  // Any other shape is no envelope: a console error in the bridge's world, no key line.
  std::string duplicate = message(kKey, "qorva://localhost/");
  // Position 1 is just after the opening brace, so the envelope has two key members, the wrong one
  // first and the right one last. A reader that simply kept the last value would accept it.
  duplicate.insert(1, R"("key":"wrong",)");
  for (const std::string& text : {std::string("not a message"), duplicate}) {
    core->evaluated.clear();
    handle_message(*context, text, view, *refused);
    ASSERT_EQ(core->evaluated.size(), 1u) << text;
    EXPECT_EQ(core->evaluated[0].first, wire::kWorld);
    EXPECT_TRUE(core->evaluated[0].second.starts_with("console.error(\"")) << core->evaluated[0].second;
  }
  EXPECT_EQ(errors.size(), 2u);
  EXPECT_TRUE(lines.empty());
}

TEST_F(Transports, WrongKeyLinesAreBoundedPerDocument) {
  SchemeTransport transport(context, refused);
  Responses responses;
  // These 30 calls and the 10 messages below share one RefusedCalls, so their lines count against
  // the same limit. Numbering starts at 0, so the sixteenth and last line shown is wrong-15.
  for (int i = 0; i < 30; ++i) transport.handle(post("wrong-" + std::to_string(i)), view, responses.make());
  for (int i = 0; i < 10; ++i)
    handle_message(*context, message("message-" + std::to_string(i), "qorva://localhost/"), view, *refused);
  ASSERT_EQ(errors.size(), RefusedCalls::kShownLines);
  EXPECT_EQ(errors.front(), "[bridge] dropped a call with a wrong bridge key: \"wrong-0\"");
  EXPECT_EQ(errors.back(), "[bridge] dropped a call with a wrong bridge key: \"wrong-15\"");
  // Of 40 wrong keys, 16 were shown, so the closing line reports 40 - 16 = 24. It also resets the
  // count, which the three calls further down rely on to be shown again.
  refused->document_gone();
  ASSERT_EQ(errors.size(), RefusedCalls::kShownLines + 1);
  EXPECT_EQ(
      errors.back(),
      "[bridge] dropped 24 more calls with a wrong bridge key in the page that went away (only the first 16 "
      "are shown)");
  // The next document starts again, and one with no more than the shown lines gets no count.
  errors.clear();
  for (int i = 0; i < 3; ++i) transport.handle(post("again"), view, responses.make());
  refused->document_gone();
  EXPECT_EQ(errors,
            std::vector<std::string>(3, "[bridge] dropped a call with a wrong bridge key: \"again\""));
  // A count of one needs the singular "call", which the run above with 24 does not cover.
  EXPECT_EQ(
      unshown_wrong_key_line(1),
      "[bridge] dropped 1 more call with a wrong bridge key in the page that went away (only the first 16 are "
      "shown)");
}

}  // namespace
}  // namespace qorva::commands
