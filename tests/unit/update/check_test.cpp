// Checking the feed: endpoint expansion, version rules, platform choice, and the endpoint loop
// against a real HTTPS server on 127.0.0.1 with a throwaway certificate.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "src/update/check.h"
#include "tests/unit/update/feed_server.h"

namespace qorva::update {
namespace {

using nlohmann::json;

// The text must be a valid version, since the result is dereferenced without a check.
semver::Version v(const char* text) { return *semver::parse(text); }
web::Url u(const std::string& text) { return *web::parse_url(text); }

TEST(EndpointExpansion, PathAndQueryPlaceholders) {
  struct Case {
    const char* endpoint;
    const char* version;
    const char* expanded;
  };
  // The "+" of "1.2.0+7" has to arrive as %2B, because a bare plus in a query can be read as a
  // space. The other rows cover a repeated placeholder, placeholders in the query and an endpoint
  // without any.
  const Case cases[] = {
      {"https://h/u/{{target}}/{{arch}}/{{current_version}}", "0.1.1", "https://h/u/linux/x86_64/0.1.1"},
      {"https://h/f?v={{current_version}}&k={{bundle_type}}", "0.1.1", "https://h/f?v=0.1.1&k=app"},
      {"https://h/{{current_version}}", "1.2.0+7", "https://h/1.2.0%2B7"},
      {"https://h/latest.json", "0.1.1", "https://h/latest.json"},
      {"https://h/{{target}}{{target}}?t={{target}}", "0.1.1", "https://h/linuxlinux?t=linux"},
  };
  for (const auto& c : cases) {
    // The version is encoded by the caller; target, arch and bundle type go in as they are.
    auto url = expand_endpoint(u(c.endpoint), encode_version(c.version), "linux", "x86_64", "app");
    ASSERT_TRUE(url) << c.endpoint;
    EXPECT_EQ(url->href(), c.expanded) << c.endpoint;
  }
  // The length 8 is given explicitly and counts bytes, the two of the UTF-8 letter separately.
  // Plus, control bytes and non-ASCII bytes are escaped, while the space and the tilde pass
  // through.
  EXPECT_EQ(encode_version(std::string("a+\x01\x7f\xc3\xa9 ~", 8)), "a%2B%01%7F%C3%A9 ~");
}

TEST(VersionRule, NewerThanAndDifferentFrom) {
  struct Case {
    const char* offered;
    bool newer, different;
  };
  // Offers are compared with 0.1.1. A pre-release sorts below its release, so 0.1.1-rc.1 is
  // different but not newer, while 0.1.2-beta.1 is newer. Build metadata counts here: 0.1.1+b1 is
  // newer than 0.1.1. Numbers compare as numbers, so 0.1.10 beats 0.1.1.
  const Case cases[] = {{"0.1.1", false, false},       {"0.1.2", true, true},    {"0.1.2-beta.1", true, true},
                        {"0.1.1-rc.1", false, true},   {"0.1.0", false, true},   {"0.1.1+b1", true, true},
                        {"1.0.0", true, true},         {"0.1.10", true, true}};
  for (const auto& c : cases) {
    // The last argument picks the rule: false asks for a newer version, true for any different
    // one.
    EXPECT_EQ(is_update(v("0.1.1"), v(c.offered), false), c.newer) << c.offered;
    EXPECT_EQ(is_update(v("0.1.1"), v(c.offered), true), c.different) << c.offered;
  }
}

// Each test gets its own server and parameters. The installed version is 0.1.1 and the endpoint
// list starts empty.
struct FeedTest : ::testing::Test {
  test::FeedServer server;
  CheckParams params;
  void SetUp() override { params.current_version = v("0.1.1"); }
  // Replaces the whole list, so a test can call it again between checks; the order given is the
  // order in which endpoints are tried.
  void endpoints(std::initializer_list<std::string> urls) {
    params.endpoints.clear();
    for (const auto& e : urls) params.endpoints.push_back(u(e));
  }
  static json manifest(const char* version, json platforms) {
    return {{"version", version}, {"platforms", std::move(platforms)}};
  }
  // A null body leaves the key out of the route. A string is sent as it stands and other JSON is
  // serialized, so "<html>" goes out without quotes and can serve as broken JSON.
  static json answer(int status, const json& body = nullptr) {
    json route = {{"status", status}};
    if (!body.is_null()) route["body"] = body.is_string() ? body.get<std::string>() : body.dump();
    return route;
  }
  // The signature is a dummy, which is enough here because checking the feed doesn't verify it.
  static json entry(const char* url) { return {{"url", url}, {"signature", "sig"}}; }
};

TEST_F(FeedTest, NewerStaticManifestGivesAnOfferAndTheRequestLooksRight) {
  // The route is the fully expanded path, so a wrong expansion would miss it and the check would
  // fail. The second platform entry must be ignored.
  server.routes({{"/u/linux/x86_64/0.1.1",
                  answer(200, manifest("v0.2.0", {{"linux-x86_64", entry("https://h/second.tar.gz")},
                                                  {"linux-aarch64", entry("https://h/no")}}))}});
  endpoints({server.url("/u/{{target}}/{{arch}}/{{current_version}}")});
  auto offer = check_for_update(params);
  ASSERT_TRUE(offer) << offer.error().message;
  // The result has two levels: the outer one is false on an error, the inner one is empty when
  // there is no update.
  ASSERT_TRUE(*offer);
  // The leading "v" is dropped from the offered version, while the raw manifest below keeps it.
  EXPECT_EQ((*offer)->version, "0.2.0");
  EXPECT_EQ((*offer)->current_version, "0.1.1");
  EXPECT_EQ((*offer)->target, "linux");
  EXPECT_EQ((*offer)->download_url, "https://h/second.tar.gz");
  EXPECT_EQ((*offer)->raw_manifest.at("version"), "v0.2.0");
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["headers"]["User-Agent"], "qorva-updater/0.1.1");
  EXPECT_EQ(seen[0]["headers"]["Accept"], "application/json");
}

TEST_F(FeedTest, FirstPlatformKeyWinsAndAFlatManifestServesAnyPlatform) {
  // Both keys suit this platform. The one with the bundle type is tried before the plain one,
  // whatever their order in the manifest.
  server.routes({{"/static", answer(200, manifest("0.2.0", {{"linux-x86_64", entry("https://h/plain")},
                                                            {"linux-x86_64-app", entry("https://h/app")}}))},
                 {"/flat", answer(200, json{{"version", "0.2.0"}, {"url", "https://h/flat"}, {"signature", "s"}})}});
  endpoints({server.url("/static")});
  auto offer = check_for_update(params);
  ASSERT_TRUE(offer && *offer);
  EXPECT_EQ((*offer)->download_url, "https://h/app");
  // A flat manifest has its url and signature at the top level and no `platforms` object, so there
  // is no key to match.
  endpoints({server.url("/flat")});
  offer = check_for_update(params);
  ASSERT_TRUE(offer && *offer);
  EXPECT_EQ((*offer)->download_url, "https://h/flat");
  EXPECT_EQ((*offer)->signature, "s");
}

TEST_F(FeedTest, NoUpdateCases) {
  const json flat = {{"url", "https://h/x"}, {"signature", "s"}};
  // Copies the flat manifest for each version, so the routes don't share an object.
  auto with = [&](const char* version) {
    json m = flat;
    m["version"] = version;
    return m;
  };
  server.routes({{"/204", answer(204)},
                 {"/same", answer(200, with("0.1.1"))},
                 {"/rc", answer(200, with("0.1.1-rc.1"))},
                 // Not newer: the platform entries are never looked at.
                 {"/older-no-platform", answer(200, manifest("0.1.0", {{"other", entry("https://h/o")}}))}});
  for (const char* path : {"/204", "/same", "/rc", "/older-no-platform"}) {
    // A 204 ends the check: the second endpoint would give an update but is not asked.
    endpoints({server.url(path), server.url("/never")});
    // A valid manifest that offers nothing newer ends the loop just as a 204 does.
    auto result = check_for_update(params);
    ASSERT_TRUE(result) << path << ": " << result.error().message;
    EXPECT_FALSE(*result) << path;
  }
  // The request log covers all four rounds, so one look at the end is enough.
  for (const auto& r : server.requests()) EXPECT_NE(r["path"], "/never");
}

TEST_F(FeedTest, DowngradeOnlyWithTheDifferentFromRule) {
  server.routes({{"/old", answer(200, json{{"version", "0.1.0"}, {"url", "https://h/x"}, {"signature", "s"}})}});
  endpoints({server.url("/old")});
  // An older version is no error: the outer result holds and the inner one is empty.
  ASSERT_TRUE(check_for_update(params));
  EXPECT_FALSE(*check_for_update(params));
  // 0.1.0 differs from 0.1.1, which is all this rule asks.
  params.allow_downgrades = true;
  auto offer = check_for_update(params);
  ASSERT_TRUE(offer && *offer);
  EXPECT_EQ((*offer)->version, "0.1.0");
}

TEST_F(FeedTest, EndpointLoopRemembersOnlyTheRightErrors) {
  const json good = json{{"version", "0.2.0"}, {"url", "https://h/x"}, {"signature", "s"}};
  // The two cut routes break off in the middle of the body, one after a 200 and one after a 500,
  // to show that the status decides whether a broken body matters.
  server.routes({{"/500", answer(500, "oops")},
                 {"/404", answer(404)},
                 {"/good", answer(200, good)},
                 {"/invalid", answer(200, json{{"version", 5}})},
                 {"/not-json", answer(200, "<html>")},
                 {"/cut", json{{"status", 200}, {"body", good.dump()}, {"truncate", 5}}},
                 {"/500-cut", json{{"status", 500}, {"body", std::string(100000, 'x')}, {"truncate", 10}}}});
  // A full URL on a loopback port where no server is expected, so that connecting itself fails.
  const std::string unreachable = "https://127.0.0.1:1/feed";
  struct Case {
    std::vector<std::string> paths;
    const char* outcome;  // "update", or the start of the error
  };
  // A bad status is not remembered: if nothing else went wrong, the general message is given. A
  // failed connection or a manifest of the wrong shape is remembered and outlives a later 404, but
  // not a later good manifest. A 200 whose body isn't JSON or is incomplete ends the loop, even
  // though a good endpoint follows.
  const Case cases[] = {
      {{"/500", "/good"}, "update"},
      {{"/404"}, "Could not fetch a valid release JSON from the remote"},
      {{"/500", "/404"}, "Could not fetch a valid release JSON from the remote"},
      {{unreachable, "/404"}, "Failed to connect to 127.0.0.1 port 1"},
      {{"/invalid", "/404"}, "invalid type: integer `5`, expected a string"},
      {{"/invalid", "/good"}, "update"},  // a later manifest clears the remembered error
      {{unreachable, "/good"}, "update"},
      {{"/not-json", "/good"}, "error decoding response body: "},  // fails at once
      {{"/cut", "/good"}, "transfer closed with"},                  // so does a body that breaks off
      {{"/500-cut", "/404"}, "Could not fetch a valid release JSON from the remote"},  // error bodies are not read
  };
  for (const auto& c : cases) {
    params.endpoints.clear();
    // A leading slash marks a path on the test server; anything else is already a full URL.
    for (const auto& p : c.paths) params.endpoints.push_back(u(p[0] == '/' ? server.url(p) : p));
    auto result = check_for_update(params);
    if (std::string(c.outcome) == "update") {
      ASSERT_TRUE(result) << c.paths[0] << ": " << result.error().message;
      EXPECT_TRUE(*result) << c.paths[0];
    } else {
      ASSERT_FALSE(result) << c.paths[0];
      // rfind() from position 0 tests for a prefix. The rest of such messages can vary, for
      // example with byte counts or times.
      EXPECT_EQ(result.error().message.rfind(c.outcome, 0), 0u) << c.paths[0] << ": " << result.error().message;
    }
  }
}

TEST_F(FeedTest, PlatformNotFoundMessages) {
  // The version is newer, so the platform lookup is reached; an older one would end the check
  // before it.
  server.routes({{"/arm", answer(200, manifest("0.2.0", {{"linux-aarch64", entry("https://h/a")}}))}});
  endpoints({server.url("/arm")});
  auto result = check_for_update(params);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "None of the fallback platforms `[\"linux-x86_64-app\", \"linux-x86_64\"]` were found in the response "
            "`platforms` object");
  // An override replaces the list of fallback keys with a single one, hence the different message.
  params.target_override = "beos";
  result = check_for_update(params);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "the platform `beos` was not found in the response `platforms` object");
  // The override is matched as a complete platform key and comes back unchanged as the offer's
  // target.
  params.target_override = "linux-aarch64";
  result = check_for_update(params);
  ASSERT_TRUE(result && *result);
  EXPECT_EQ((*result)->target, "linux-aarch64");
}

TEST_F(FeedTest, EmptyEndpointListAndUnparsableExpansion) {
  // The fixture sets no endpoints, so this fails before any request.
  auto result = check_for_update(params);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Updater does not have any endpoints set.");
  // The target is inserted unencoded; here it puts a space into the host.
  params.target_override = "bad host";
  endpoints({"https://{{target}}.example/", server.url("/never")});
  result = check_for_update(params);
  ASSERT_FALSE(result);
  EXPECT_TRUE(server.requests().empty()) << "an unparsable endpoint fails the check at once";
}

TEST_F(FeedTest, TimeLimitEndsASlowFeedWithTheClientsError) {
  // The body is 66 bytes, nine chunks of at most 8. With a delay of 1.0 it can't be complete
  // within the 400 ms set below.
  server.routes({{"/slow", {{"status", 200}, {"body", std::string(64, ' ') + "{}"}, {"chunk", 8}, {"delay", 1.0}}}});
  // If the loop went on after the timeout, the second endpoint would be asked and the check would
  // not end at once.
  endpoints({server.url("/slow"), server.url("/404")});
  params.timeout = std::chrono::milliseconds(400);
  auto result = check_for_update(params);
  ASSERT_FALSE(result);
  // The body broke off after a 200: that fails at once with the client's message.
  EXPECT_EQ(result.error().message.rfind("Operation timed out", 0), 0u) << result.error().message;
}

TEST_F(FeedTest, ManifestIsBoundedInSizeAndInTime) {
  // Read before any signature exists: an endless or oversized answer, a silent one and one that
  // trickles all end the check with a line that says which.
  server.routes({{"/endless", {{"status", 200}, {"body", "[0,"}, {"endless", true}}},
                 {"/announced", {{"status", 200}, {"body", "{}"}, {"headers", {{"Content-Length", "1048577"}}}}},
                 {"/fits", {{"status", 200}, {"body", json{{"version", "0.1.1"}, {"url", "https://127.0.0.1/r"}, {"signature", "s"}, {"pad", std::string(1000, 'p')}}.dump()}}},
                 {"/silent", {{"status", 200}, {"body", "{}"}, {"delay", 30.0}}},
                 {"/trickle", {{"status", 200}, {"body", " "}, {"endless", true}, {"chunk", 1}, {"delay", 0.1}}}});
  // Short enough to keep the slow cases quick. This limit applies to progress, not to the total
  // time as `timeout` does.
  params.limits.stall_timeout = std::chrono::milliseconds(1500);
  struct Case {
    const char* path;
    const char* message;  // null: no update
  };
  // "/announced" declares 1048577 bytes, one more than 1 MiB, and is refused on that number
  // although its body is two bytes. "/trickle" sends a byte every 0.1 s, about 15 in 1500 ms and
  // far below 1024, so steady but tiny progress still counts as a stall. "/fits" offers the
  // installed version and thus no update.
  const Case cases[] = {
      {"/endless", "the release feed's answer is larger than 1 MiB"},
      {"/announced", "the release feed's answer is larger than 1 MiB"},
      {"/fits", nullptr},
      {"/silent", "the transfer stalled: less than 1024 bytes arrived in 1500 ms"},
      {"/trickle", "the transfer stalled: less than 1024 bytes arrived in 1500 ms"},
  };
  for (const auto& c : cases) {
    endpoints({server.url(c.path)});
    const auto started = std::chrono::steady_clock::now();
    auto result = check_for_update(params);
    if (c.message == nullptr) {
      ASSERT_TRUE(result) << c.path << ": " << result.error().message;
      EXPECT_FALSE(*result);
      continue;
    }
    ASSERT_FALSE(result) << c.path;
    EXPECT_EQ(result.error().message, c.message) << c.path;
    // The silent route waits 30 s, so ending within 10 s shows that the client gave up and not
    // that the server finished.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << c.path;
  }
}

TEST_F(FeedTest, UnusableProxyFailsTheCheckAtOnce) {
  endpoints({server.url("/a"), server.url("/b")});
  // One value isn't a URL at all, the other is a URL with a scheme that can't be used for the
  // proxy.
  for (const char* proxy : {"not a url", "ftp://127.0.0.1:1/"}) {
    params.proxy = proxy;
    auto result = check_for_update(params);
    ASSERT_FALSE(result) << proxy;
    EXPECT_NE(result.error().message.find("proxy"), std::string::npos) << result.error().message;
  }
  // Neither endpoint was reached, so a bad proxy setting doesn't fall back to a direct connection.
  EXPECT_TRUE(server.requests().empty());
}

// The steps build on each other: routes, switches and the trust store stay as the step before left
// them, so their order matters.
TEST_F(FeedTest, TransportRules) {
  // A second server without TLS, which is the target of the redirect and later an endpoint itself.
  test::FeedServer plain(false);
  plain.routes({{"/m", answer(200, json{{"version", "0.2.0"}, {"url", "https://h/x"}, {"signature", "s"}})}});
  server.routes({{"/to-http", json{{"status", 302}, {"headers", {{"Location", plain.url("/m")}}}}}});
  ::setenv("SSL_CERT_FILE", server.cert_file().c_str(), 1);

  endpoints({server.url("/to-http")});
  auto result = check_for_update(params);
  ASSERT_FALSE(result) << "a redirect to http must not be followed";
  // The plain server's empty log proves that the redirect was refused before connecting, not after
  // reading the answer.
  EXPECT_TRUE(plain.requests().empty());
  endpoints({plain.url("/m")});
  EXPECT_FALSE(check_for_update(params)) << "http endpoints need the insecure switch";

  // The same redirect as before now leads to the manifest, so the switch alone makes the
  // difference.
  params.allow_insecure_transport = true;
  endpoints({server.url("/to-http")});
  result = check_for_update(params);
  ASSERT_TRUE(result && *result) << (result ? "" : result.error().message);

  // Without the test certificate in the trust store verification fails, unless switched off.
  params.allow_insecure_transport = false;
  // The manifest now comes straight from the HTTPS server, so only the certificate can make the
  // next check fail.
  server.routes({{"/m", answer(200, json{{"version", "0.2.0"}, {"url", "https://h/x"}, {"signature", "s"}})}});
  endpoints({server.url("/m")});
  ::setenv("SSL_CERT_FILE", "/dev/null", 1);
  EXPECT_FALSE(check_for_update(params));
  // Both switches are on here; the next test takes them apart.
  params.accept_invalid_certs = true;
  params.accept_invalid_hostnames = true;
  result = check_for_update(params);
  // The environment belongs to the whole process, so the certificate path is put back after this
  // check for whatever runs next.
  EXPECT_TRUE(result && *result) << (result ? "" : result.error().message);
  ::setenv("SSL_CERT_FILE", server.cert_file().c_str(), 1);
}

TEST(FeedTransport, HostNameCheckIsItsOwnSwitch) {
  test::FeedServer other_name(true, "DNS:feed.example.invalid");  // trusted, but for another name
  other_name.routes({{"/m", {{"status", 200}, {"body", R"({"version":"0.2.0","url":"https://h/x","signature":"s"})"}}}});
  CheckParams params;
  params.current_version = v("0.1.1");
  params.endpoints = {u(other_name.url("/m"))};
  auto result = check_for_update(params);
  ASSERT_FALSE(result);
  params.accept_invalid_certs = true;  // the certificate itself is fine: this changes nothing
  EXPECT_FALSE(check_for_update(params));
  params.accept_invalid_certs = false;
  // With certificate checking on again, turning off the name check alone is enough.
  params.accept_invalid_hostnames = true;
  result = check_for_update(params);
  EXPECT_TRUE(result && *result) << (result ? "" : result.error().message);
}

}  // namespace
}  // namespace qorva::update
