#pragma once
// A deterministic list of typical https addresses: the hosts, paths, queries and fragments
// of everyday web traffic, mixed by a fixed pseudo-random sequence so every run parses the
// same 1,000 strings.

#include <cstdint>
#include <string>
#include <vector>

namespace qorva::web::bench {

inline std::vector<std::string> typical_https_urls(std::size_t count = 1000) {
  // Entries are equally likely, so 1 address in 20 gets the mixed-case host and 1 in 20 the dotted
  // IPv4 address, which keeps case folding and number parsing in the workload.
  static const char* const hosts[] = {"www.example.com",
                                      "example.org",
                                      "api.example.net",
                                      "cdn.static-assets.io",
                                      "docs.acme-cloud.dev",
                                      "shop.bluefin-market.co.uk",
                                      "mail.northwind.example",
                                      "auth.login.example.com",
                                      "m.news-daily.example",
                                      "images.photo-share.example",
                                      "git.code-forge.example",
                                      "status.uptime-watch.io",
                                      "WWW.Example.COM",
                                      "video.stream-box.example",
                                      "accounts.example-bank.com",
                                      "maps.geo-finder.example",
                                      "192.168.1.20",
                                      "blog.engineering.example.io",
                                      "files.example.com",
                                      "support.helpdesk-pro.example"};
  // Each path starts with a slash, because it is appended directly after the host or port. The dot
  // segments in "/a/b/../c/./d" resolve to "/a/c/d", and one entry carries percent escapes.
  static const char* const paths[] = {"/",
                                      "/index.html",
                                      "/api/v2/users/1842/profile",
                                      "/static/js/app.3f9a2c1b.js",
                                      "/css/main.min.css",
                                      "/blog/2024/05/understanding-url-parsing",
                                      "/search",
                                      "/products/shoes/running/men",
                                      "/assets/img/logo@2x.png",
                                      "/docs/getting-started/installation",
                                      "/account/settings/security",
                                      "/v1/orders/8f14e45f/items",
                                      "/wiki/Special:Random",
                                      "/downloads/release-1.4.2.tar.gz",
                                      "/a/b/../c/./d",
                                      "/path%20with%20spaces/file.txt",
                                      "/login",
                                      "/feed.xml",
                                      "/watch",
                                      "/u/jdoe/repos"};
  // Three of the 11 entries are empty, so about 27% of addresses have no query. The others carry
  // their own question mark.
  static const char* const queries[] = {"",
                                        "",
                                        "",
                                        "?q=url+parser&lang=en",
                                        "?utm_source=newsletter&utm_medium=email&utm_campaign=spring_sale",
                                        "?id=987654&sort=desc&page=3",
                                        "?v=dQw4w9WgXcQ&t=42s",
                                        "?redirect=%2Faccount%2Fhome",
                                        "?ref=homepage",
                                        "?session=ab12cd34ef56&expires=1716239022",
                                        "?filter[color]=red&filter[size]=42"};
  static const char* const fragments[] = {"",     "",           "",          "",          "",
                                          "#top", "#section-3", "#comments", "#L120-L134"};
  // Six of nine entries leave the port out. The ":443" entry spells out the https default, while
  // the other two are real overrides.
  static const char* const ports[] = {"", "", "", "", "", "", ":443", ":8443", ":8080"};
  static const char* const credentials[] = {"", "", "", "", "", "", "", "", "", "user:secret@"};

  // Six draws are used per address whatever the tables hold, so a smaller count returns a prefix
  // of a larger list.
  std::uint64_t state = 0x9E3779B97F4A7C15u;  // splitmix64, fixed seed
  auto next = [&state](std::size_t n) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    // The remainder maps the mixed value to 0 through n - 1, so n must not be zero.
    return static_cast<std::size_t>((z ^ (z >> 31)) % n);
  };
  // Taking the table by reference keeps its array type, which std::size needs; by value it would
  // decay to a pointer.
  auto pick = [&next](const auto& list) { return list[next(std::size(list))]; };

  std::vector<std::string> urls;
  urls.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string url = "https://";
    url += pick(credentials);
    url += pick(hosts);
    url += pick(ports);
    url += pick(paths);
    url += pick(queries);
    url += pick(fragments);
    urls.push_back(std::move(url));
  }
  return urls;
}

}  // namespace qorva::web::bench
