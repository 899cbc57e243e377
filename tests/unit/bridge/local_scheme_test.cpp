/*
 * Follows an address of the local scheme to its response. local_path() cuts the address down to a
 * path, serve_local() tries that path and its fallbacks in the asset table, and the media type
 * comes from the content or else from the extension. The origin passed to serve_local() comes back
 * in the CORS header, on failures too, and origin_for_cors() derives such an origin from a page
 * address.
 */
#include <gtest/gtest.h>

#include "src/window/local_scheme.h"
#include "src/window/media_type.h"
#include "tests/unit/bridge/brotli_fixture.h"

namespace qorva::window {
namespace {

// Compares names byte by byte and returns the first match. The marker for a missing header lets a
// test assert absence with the same comparison.
std::string header(const shell::SchemeResponse& r, std::string_view name) {
  for (const auto& [n, v] : r.headers) {
    if (n == name) return v;
  }
  return "<absent>";
}

std::string body(const shell::SchemeResponse& r) { return std::string(r.body.begin(), r.body.end()); }

// Dereferences both layers of load() unchecked, so it relies on the embedded page being present
// and intact. Returning by value matters because the loaded text is a temporary.
std::string page() { return **settings::embedded_assets().load("/index.html"); }

TEST(LocalPath, FollowsTheCuttingSteps) {
  // One slash is dropped at each end: "/a/b/" gives "a/b", but "/a//" keeps its second slash and
  // gives "a/". A path that ends up empty becomes index.html. The query and fragment are cut
  // whichever comes first, and a decoded byte that is not valid UTF-8, such as FF, turns into the
  // replacement character.
  struct Case {
    const char* url;
    const char* path;
  } cases[] = {
      {"qorva://localhost", "index.html"},
      {"qorva://localhost/", "index.html"},
      {"qorva://localhost/index.html", "index.html"},
      {"qorva://localhost/a/b/", "a/b"},
      {"qorva://localhost/a//", "a/"},
      {"qorva://localhost/a?x=1#y", "a"},
      {"qorva://localhost/a#y?x", "a"},
      {"qorva://localhost/%69ndex.html", "index.html"},
      {"qorva://localhost/%2Fx", "/x"},  // one leading "/" after decoding is dropped
      {"qorva://localhost//x", "/x"},
      {"qorva://localhost/%FF", "\xEF\xBF\xBD"},
      {"qorva://localhostx", "x"},            // text after the origin, taken as it stands
      {"other://localhost/a", "index.html"},  // not our origin: empty path
      {"qorva://127.0.0.1/a", "index.html"},
  };
  for (const auto& c : cases) EXPECT_EQ(local_path("qorva", c.url), c.path) << c.url;
}

// The embedded table holds nothing but /index.html, so every other path ends in the last fallback
// and gets the page with status 200 instead of an error.
TEST(ServeLocal, EveryAddressGivesThePage) {
  const auto& table = settings::embedded_assets();
  struct Case {
    const char* url;
    const char* type;
  } cases[] = {
      {"qorva://localhost", "text/html"},
      {"qorva://localhost/", "text/html"},
      {"qorva://localhost/index.html", "text/html"},
      {"qorva://localhost/index", "text/html"},
      {"qorva://localhost/anything/else", "text/html"},
      {"qorva://localhost/a?x=1#y", "text/html"},
      {"qorva://localhost/%69ndex.html", "text/html"},
      {"qorva://localhost/logo.svg", "image/svg+xml"},  // sniffing skipped for .svg paths
      {"qorva://localhost/app.js", "text/html"},        // sniffing wins over the extension
  };
  for (const auto& c : cases) {
    auto r = serve_local(table, "qorva", c.url, "https://qorvastudio.vn");
    EXPECT_EQ(r.status, 200) << c.url;
    EXPECT_EQ(header(r, "Content-Type"), c.type) << c.url;
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "https://qorvastudio.vn") << c.url;
    EXPECT_EQ(header(r, "Content-Security-Policy"), "<absent>") << c.url;
    // The exact count means that no header beyond the two checked above may be added unnoticed.
    EXPECT_EQ(r.headers.size(), 2u) << c.url;
    EXPECT_EQ(body(r), page()) << c.url;
  }
}

TEST(ServeLocal, LookupOrderAndExtensionFallback) {
  // "/docs" exists in both fallback forms, which shows their order, and "/guide" only as a
  // directory index. The FF and FE bytes in bad.html are not valid UTF-8.
  testing::AssetFixture fx({{"/app.js", "console.log(1)"},
                            {"/docs.html", "<p>docs"},
                            {"/docs/index.html", "<p>docs index"},
                            {"/guide/index.html", "<p>guide"},
                            {"/data.txt", "plain words"},
                            {"/bad.html", "<p>\xFF\xFE ok"},
                            {"/index.html", "<!doctype html><p>home"}});
  // The lookup tries the path itself, then with ".html", then with "/index.html", and at last the
  // top-level index.html. For "docs" the second step already hits, so the directory index is not
  // served. Script and plain text match no signature and take their type from the extension, and
  // in bad.html each invalid byte becomes a replacement character of its own.
  struct Case {
    const char* url;
    const char* type;
    const char* body;
  } cases[] = {
      {"qorva://localhost/app.js", "text/javascript", "console.log(1)"},
      {"qorva://localhost/docs", "text/html", "<p>docs"},    // path + ".html" before
      {"qorva://localhost/guide", "text/html", "<p>guide"},  // path + "/index.html"
      {"qorva://localhost/guide/", "text/html", "<p>guide"},
      {"qorva://localhost/data.txt", "text/plain", "plain words"},
      {"qorva://localhost/bad.html", "text/html", "<p>\xEF\xBF\xBD\xEF\xBF\xBD ok"},
      {"qorva://localhost/nope", "text/html", "<!doctype html><p>home"},
      {"qorva://localhost/nope.png", "text/html", "<!doctype html><p>home"},
      {"qorva://localhost/pic.svg", "image/svg+xml", "<!doctype html><p>home"},
  };
  for (const auto& c : cases) {
    auto r = serve_local(fx.table, "qorva", c.url, "qorva://localhost");
    EXPECT_EQ(r.status, 200) << c.url;
    EXPECT_EQ(header(r, "Content-Type"), c.type) << c.url;
    EXPECT_EQ(body(r), c.body) << c.url;
  }
}

TEST(ServeLocal, MissAnswers500WithThePath) {
  // Without an /index.html the last fallback fails too, which is what it takes to get the 500.
  testing::AssetFixture fx({{"/only.css", "a{}"}});
  auto r = serve_local(fx.table, "qorva", "qorva://localhost/x/y/?q", "http://127.0.0.1:8080");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(header(r, "Content-Type"), "text/plain");
  // The failure carries the CORS header as well, since without it a browser would keep the text
  // from a page of another origin.
  EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "http://127.0.0.1:8080");
  // The message names the path after cutting: "/x/y/?q" loses its query and then one slash at each
  // end.
  EXPECT_EQ(body(r), "asset not found: x/y");
}

TEST(OriginForCors, NamesThePortOnlyWhenTheAddressDoes) {
  // Path, query and fragment are dropped. An explicit 443 under https disappears because the
  // parsed URL holds a default port as null, while 8080 is kept.
  struct Case {
    const char* address;
    const char* origin;
  } cases[] = {
      {"https://qorvastudio.vn/studio?x#y", "https://qorvastudio.vn"},
      {"https://qorvastudio.vn:443/studio", "https://qorvastudio.vn"},  // default port is null
      {"http://localhost:8080/studio", "http://localhost:8080"},
      {"qorva://localhost/", "qorva://localhost"},
  };
  for (const auto& c : cases) {
    auto url = web::parse_url(c.address);
    ASSERT_TRUE(url) << c.address;
    EXPECT_EQ(origin_for_cors(*url), c.origin);
  }
}

TEST(MediaType, SniffsSignaturesAndMapsExtensions) {
  using namespace std::string_view_literals;
  // Leading white space is skipped and the letter case of the tag does not matter.
  EXPECT_EQ(sniff_media_type("  \n<!DOCTYPE html>"), "text/html");
  EXPECT_EQ(sniff_media_type("<p>x"), "text/html");
  EXPECT_EQ(sniff_media_type("<pre>x"), std::nullopt);  // "<P" must end the tag
  EXPECT_EQ(sniff_media_type("\x89PNG\r\n\x1A\n...."sv), "image/png");
  EXPECT_EQ(sniff_media_type("GIF89a"), "image/gif");
  // The literal is split because "\x00a" would be read as one hex escape, the letter a being a hex
  // digit. The sv suffix keeps the length, since a plain C string would end at the leading zero
  // byte.
  EXPECT_EQ(sniff_media_type("\x00"
                             "asm\x01"sv),
            "application/wasm");
  EXPECT_EQ(sniff_media_type("let x = 1;"), std::nullopt);
  EXPECT_EQ(sniff_media_type(""), std::nullopt);
  EXPECT_EQ(media_type_for_path("a/b.CSS"), "text/css");
  EXPECT_EQ(media_type_for_path("x.woff2"), "font/woff2");
  // The dot sits in the directory name, so it does not start an extension.
  EXPECT_EQ(media_type_for_path("dir.v1/file"), "application/octet-stream");
  EXPECT_EQ(media_type_for_path("noext"), "application/octet-stream");
}

}  // namespace
}  // namespace qorva::window
