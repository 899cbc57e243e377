/*
 * Follows a bridge call from raw scheme request to CommandRequest, and a CommandReply back to a
 * scheme response. scheme_head looks at the method and headers and yields either a finished
 * response or a call head; scheme_call then takes that head and the body and yields a request or
 * an error response. The split lets a caller judge the key between the steps, before the body is
 * read. Most tests start from the valid request built by post() and change one part of it.
 */
#include <gtest/gtest.h>

#include "src/commands/scheme_intake.h"
#include "src/commands/wire.h"

namespace qorva::commands {
namespace {

std::string header(const shell::SchemeResponse& r, std::string_view name) {
  const std::string* v = find_header(r.headers, name);
  return v ? *v : "<absent>";
}

std::string text(const shell::SchemeResponse& r) { return {r.body.begin(), r.body.end()}; }

// Wraps bytes that are already at hand; the test that counts reads builds its body from a function
// instead.
shell::SchemeBody body(std::string_view text) {
  return shell::SchemeBody::of(std::vector<std::uint8_t>(text.begin(), text.end()));
}

// Both intake steps, as the transport runs them for a call whose key was accepted.
SchemeCall intake(shell::SchemeRequest request) {
  auto head = scheme_head(request);
  // A response from the first step ends the call here, so the body is not touched.
  if (auto* answer = std::get_if<shell::SchemeResponse>(&head)) return std::move(*answer);
  return scheme_call(std::get<SchemeCallHead>(std::move(head)), request.body);
}

// A request that passes both steps as it stands. The callback and error ids differ, 11 and 12, so
// a mix-up of the two would show.
shell::SchemeRequest post(std::string path = "/bench_report") {
  shell::SchemeRequest r;
  r.method = "POST";
  r.uri = "qorva-ipc://localhost" + path;
  r.headers = {{"Origin", "https://qorvastudio.vn"},
               {"Content-Type", "application/json"},
               {"Qorva-Callback", "11"},
               {"Qorva-Error", "12"},
               {"Qorva-Bridge-Key", "k"}};
  r.body = body(R"({"data":"x"})");
  return r;
}

// Removes the header under this exact spelling and then adds the new value, if there is one. No
// value means an absent header, while an empty string means a header that is present but empty;
// intake answers these two differently.
void set_header(shell::SchemeRequest& r, const std::string& name, std::optional<std::string> v) {
  std::erase_if(r.headers, [&](const auto& h) { return h.first == name; });
  if (v) r.headers.emplace_back(name, *v);
}

// A page of another origin can read a response only if the first header allows it, and can see
// Qorva-Result only if the second one exposes it. Error responses need both as much as good ones.
void expect_cors(const shell::SchemeResponse& r) {
  EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(header(r, "Access-Control-Expose-Headers"), "Qorva-Result");
}

TEST(SchemeIntake, MethodsOtherThanPostAreAnsweredAtOnce) {
  shell::SchemeRequest r = post();
  r.method = "OPTIONS";
  // std::get throws if the head took the call instead of answering it, so the variant's kind is
  // checked here too.
  auto options = std::get<shell::SchemeResponse>(scheme_head(r));
  EXPECT_EQ(options.status, 200);
  EXPECT_EQ(header(options, "Access-Control-Allow-Headers"), "*");
  expect_cors(options);
  // The lower-case "post" is in the list because method names are compared with regard to case.
  for (const char* method : {"GET", "PUT", "DELETE", "post", "HEAD"}) {
    r.method = method;
    auto refused = std::get<shell::SchemeResponse>(scheme_head(r));
    EXPECT_EQ(refused.status, 405) << method;
    EXPECT_EQ(text(refused), "only POST and OPTIONS are allowed");
    EXPECT_EQ(header(refused, "Content-Type"), "text/plain");
    expect_cors(refused);
  }
}

// A value can fail at two stages. Bytes outside plain text, such as \x01 or the UTF-8 of an
// accented letter, give "must be a string"; readable text that is no unsigned 32-bit number gives
// "must be a numeric string". 4294967296 is one past the largest id, 4294967295.
TEST(SchemeIntake, MalformedCallsGet500WithTheText) {
  struct Case {
    const char* header;
    std::optional<std::string> value;
    const char* want;
  } cases[] = {
      {"Origin", std::nullopt, "missing Origin header"},
      {"Origin", "https://a\x01", "Origin header value must be a string"},
      {"Origin", "null", "Origin header is not a valid URL"},
      {"Origin", "not a url", "Origin header is not a valid URL"},
      {"Qorva-Callback", std::nullopt, "missing Qorva-Callback header"},
      {"Qorva-Callback", "1x", "Qorva-Callback header value must be a numeric string"},
      {"Qorva-Callback", "", "Qorva-Callback header value must be a numeric string"},
      {"Qorva-Callback", "-1", "Qorva-Callback header value must be a numeric string"},
      {"Qorva-Callback", "4294967296", "Qorva-Callback header value must be a numeric string"},
      {"Qorva-Callback", "caf\xC3\xA9", "Qorva-Callback header value must be a string"},
      {"Qorva-Error", std::nullopt, "missing Qorva-Error header"},
      {"Qorva-Error", " 1", "Qorva-Error header value must be a numeric string"},
      {"Qorva-Bridge-Key", std::nullopt, "missing Qorva-Bridge-Key header"},
      {"Qorva-Bridge-Key", "\xFF", "Qorva-Bridge-Key header value must be a string"},
      {"Content-Type", "text/html", "content type text/html is not implemented"},
      {"Content-Type", "application/json; charset=utf-8",
       "content type application/json; charset=utf-8 is not implemented"},
  };
  for (const auto& c : cases) {
    // A fresh request for each case keeps the other headers valid, so the expected text can come
    // from just the one changed header.
    auto r = post();
    set_header(r, c.header, c.value);
    auto outcome = intake(r);
    ASSERT_TRUE(std::holds_alternative<shell::SchemeResponse>(outcome)) << c.want;
    auto& response = std::get<shell::SchemeResponse>(outcome);
    EXPECT_EQ(response.status, 500) << c.want;
    EXPECT_EQ(text(response), c.want);
    EXPECT_EQ(header(response, "Content-Type"), "text/plain");
    expect_cors(response);
  }
}

TEST(SchemeIntake, BadJsonGivesTheParserText) {
  auto r = post();
  r.body = body("{x");
  auto response = std::get<shell::SchemeResponse>(intake(r));
  EXPECT_EQ(response.status, 500);
  // Only a fragment is compared, which leaves the rest of the parser's wording free to change.
  EXPECT_NE(text(response).find("parse error"), std::string::npos) << text(response);
}

TEST(SchemeIntake, BuildsTheRequest) {
  // %3A decodes to a colon and %7C to a bar, and the query after the question mark is not part of
  // the command name.
  auto r = post("/plugin%3Awindow%7Cstart_dragging?ignored");
  r.headers.emplace_back("X-Extra", "1");
  auto call = std::get<CommandRequest>(intake(r));
  EXPECT_EQ(call.command, "plugin:window|start_dragging");
  EXPECT_EQ(call.callback_id, 11u);
  EXPECT_EQ(call.error_id, 12u);
  EXPECT_EQ(call.bridge_key, "k");
  // URL parsing gives an https address with no path the path "/", so the Origin value gains a
  // slash.
  EXPECT_EQ(call.caller_url.href(), "https://qorvastudio.vn/");
  // An object of one string member is kept as its text, its value a view into it.
  const auto& member = std::get<StringMemberBody>(call.body);
  EXPECT_EQ(member.to_json(), nlohmann::json::parse(R"({"data":"x"})"));
  // The value begins 9 bytes in, after {"data":" in the text. The view points into the buffer held
  // by owner, so the two must stay together for as long as the value is used.
  EXPECT_EQ(member.value.data(), static_cast<const ByteBuffer*>(member.owner.get())->text().data() + 9);
  EXPECT_NE(find_header(call.headers, "x-extra"), nullptr);
}

TEST(SchemeIntake, BodyFollowsContentType) {
  // A request without a content type is taken as raw bytes, the same as application/octet-stream.
  for (std::optional<std::string> type : {std::optional<std::string>{}, {"application/octet-stream"}}) {
    auto r = post("/caf%C3%A9%FF");
    set_header(r, "Content-Type", type);
    r.body = shell::SchemeBody::of({1, 2, 255});
    auto call = std::get<CommandRequest>(intake(r));
    EXPECT_EQ(std::get<Bytes>(call.body), (Bytes{1, 2, 255}));
    EXPECT_EQ(call.command, "caf\xC3\xA9\xEF\xBF\xBD");  // invalid UTF-8 replaced
  }
  // Header names compare without regard to case; ids take the full u32 range.
  auto r = post();
  // The empty key is accepted here: intake asks that the header be present, and whether the key
  // matches is decided by the transport.
  r.headers = {{"origin", "qorva://localhost"},
               {"content-type", "application/json"},
               {"QORVA-CALLBACK", "4294967295"},
               {"qorva-error", "0"},
               {"qorva-bridge-key", ""}};
  auto call = std::get<CommandRequest>(intake(r));
  EXPECT_EQ(call.callback_id, 4294967295u);
  EXPECT_EQ(call.error_id, 0u);
  // No slash is added this time, because the URL standard gives an empty path a slash only for
  // special schemes such as https.
  EXPECT_EQ(call.caller_url.href(), "qorva://localhost");
}

TEST(SchemeIntake, BodyIsReadOnlyForTheTypesTaken) {
  int reads = 0;
  auto counted = [&reads](std::string text) {
    // The body is a function that runs when the bytes are asked for, so the counter records real
    // reads. It holds its own copy of the text but a reference to reads, which must outlive it.
    return shell::SchemeBody([&reads, text] {
      ++reads;
      return ByteBuffer(std::vector<std::uint8_t>(text.begin(), text.end()));
    });
  };
  struct Case {
    std::optional<std::string> type;
    int reads;
  } cases[] = {{"application/json", 1},
               {"application/octet-stream", 1},
               {std::nullopt, 1},
               {"text/html", 0},
               {"multipart/form-data", 0}};
  for (const auto& c : cases) {
    reads = 0;
    auto r = post();
    set_header(r, "Content-Type", c.type);
    r.body = counted("{}");
    auto head = scheme_head(r);
    // Even an unsupported content type passes the head; it is refused in the second step, still
    // without a read.
    ASSERT_TRUE(std::holds_alternative<SchemeCallHead>(head));
    EXPECT_EQ(reads, 0) << "the head never reads the body";
    (void)scheme_call(std::get<SchemeCallHead>(std::move(head)), r.body);
    EXPECT_EQ(reads, c.reads) << c.type.value_or("<none>");
  }
}

TEST(SchemeIntake, DeepNestingIsParsedAndFreedWithoutRecursion) {
  // Deeper than any page can produce (JSON.stringify stops near 20,000 levels).
  constexpr int kDepth = 200000;
  auto r = post();
  r.body = body(R"({"data":)" + std::string(kDepth, '[') + std::string(kDepth, ']') + "}");
  // The parsed value is destroyed when the test ends, so a destructor that used one stack frame
  // per level would fail here just like a recursive parser.
  auto call = std::get<CommandRequest>(intake(r));
  EXPECT_TRUE(std::get<nlohmann::json>(call.body)["data"].is_array());
}

// The status is 200 even for a command's error; Qorva-Result tells the two apart. An error text
// travels as a JSON string, so it gains quotes, and an invalid byte such as \xFF becomes the three
// bytes of U+FFFD.
TEST(SchemeReply, Status200AndResultKind) {
  struct Case {
    CommandReply reply;
    const char* kind;
    const char* type;
    std::string body;
  } cases[] = {
      {CommandReply::null(), "ok", "application/json", "null"},
      {CommandReply::ok_json(R"({"a":1})"), "ok", "application/json", R"({"a":1})"},
      {CommandReply::ok_bytes({0, 1, 2}), "ok", "application/octet-stream", std::string("\0\1\2", 3)},
      {CommandReply::error("url not allowed"), "error", "application/json", "\"url not allowed\""},
      {CommandReply::error("bad \xFF"), "error", "application/json", "\"bad \xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    auto r = scheme_reply(c.reply);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(header(r, "Qorva-Result"), c.kind);
    EXPECT_EQ(header(r, "Content-Type"), c.type);
    EXPECT_EQ(text(r), c.body);
    expect_cors(r);
  }
}

}  // namespace
}  // namespace qorva::commands
