// UrlPattern::exec against a peer doing the same matching with std::regex (the standard
// library's ECMAScript engine) in the same run. Both sides parse every URL with the same URL
// parser and match the same eight component regexps (the peer compiles the ECMAScript sources
// the pattern generates), so the difference is the regexp engine and the glue around it.
// Prints the medians of the rounds as matches per second and the median per-round ratio.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "lib/web/url/url.h"
#include "lib/web/urlpattern/canonicalize.h"
#include "lib/web/urlpattern/code_points.h"
#include "lib/web/urlpattern/pattern_parser.h"
#include "lib/web/urlpattern/regexp.h"
#include "lib/web/urlpattern/regexp_generation.h"
#include "lib/web/urlpattern/url_pattern.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace up = qorva::web::urlpattern;

// The name and pattern point at string literals and own nothing. The number of URLs scales the
// reported rates, so the list must not be empty.
struct Workload {
  const char* name;
  const char* pattern;
  std::vector<std::string> urls;
};

// The peer: one std::regex per component, built from the same ECMAScript source.
struct Peer {
  // Indexed as protocol, username, password, hostname, port, pathname, search, hash. make_peer
  // fills the array in this order and match reads it in the same order.
  std::array<std::regex, 8> components;

  // exec(): the groups are extracted (counted into `groups`); test(): only the verdict.
  bool match(const std::string& url_text, std::size_t& groups, bool want_groups = true) const {
    auto url = qorva::web::parse_url(url_text);
    // Text that does not parse counts as no match and leaves groups unchanged.
    if (!url) return false;
    // An absent host, port, query or fragment becomes an empty string, so its regexp still runs
    // and decides whether empty is acceptable.
    const std::array<std::string, 8> values{url->scheme,
                                            url->username,
                                            url->password,
                                            url->host.value_or(""),
                                            url->port ? std::to_string(*url->port) : std::string(),
                                            url->pathname(),
                                            url->query.value_or(""),
                                            url->fragment.value_or("")};
    for (std::size_t i = 0; i < 8; ++i) {
      if (!want_groups) {
        // regex_match must cover the whole value, and the first component that fails ends the
        // call.
        if (!std::regex_match(values[i], components[i])) return false;
        continue;
      }
      // The match results hold iterators into values[i], so the array has to outlive them.
      std::smatch m;
      if (!std::regex_match(values[i], m, components[i])) return false;
      // The size includes the whole match, so a component with one capture group adds 2. Counts
      // added before a later component fails stay in groups.
      groups += m.size();
    }
    return true;
  }
};

// Turns one component pattern into a std::regex by way of code points, parsed parts and generated
// source. The same options must go to parsing and generation. The regex works on UTF-8 bytes, so a
// non-ASCII character would span several units; the patterns used here are ASCII. A parse failure
// aborts, and a source std::regex rejects throws.
std::regex peer_regex(const std::string& pattern, const up::PatternOptions& options,
                      const up::EncodingCallback& encode) {
  auto parts = up::parse_pattern_string(up::to_code_points(pattern), options, encode);
  if (!parts) std::abort();
  std::string source = up::to_utf8(up::generate_regexp(*parts, options).source);
  return std::regex(source, std::regex::ECMAScript);
}

// Reads the component patterns back from the created UrlPattern, so the peer starts from the same
// split of the pattern string. Hostname and pathname need their own options; the rest use the
// defaults.
Peer make_peer(const qorva::web::UrlPattern& p) {
  Peer peer;
  peer.components = {peer_regex(p.protocol(), up::default_options(), up::canonicalize_protocol),
                     peer_regex(p.username(), up::default_options(), up::canonicalize_username),
                     peer_regex(p.password(), up::default_options(), up::canonicalize_password),
                     peer_regex(p.hostname(), up::hostname_options(), up::canonicalize_hostname),
                     peer_regex(p.port(), up::default_options(),
                                [](std::string_view v) { return up::canonicalize_port(v); }),
                     peer_regex(p.pathname(), up::pathname_options(),  // both workloads are https
                                up::canonicalize_pathname),
                     peer_regex(p.search(), up::default_options(), up::canonicalize_search),
                     peer_regex(p.hash(), up::default_options(), up::canonicalize_hash)};
  return peer;
}

// The steady clock cannot jump backwards during a round. The indirect call through std::function
// happens once per round, not once per match.
double seconds_of(const std::function<void()>& body) {
  const auto start = Clock::now();
  body();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Sorts its own copy, so the caller's round order survives. The input must not be empty; five
// values give index 2, and an even count gives the upper of the two middle values.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Rounds alternate between the two sides, so load on the machine hits both alike; the ratio
// printed is the median of the per-round ratios.
void compare(const char* name, int rounds, std::size_t per_round, const std::function<void()>& ours,
             const std::function<void()>& theirs) {
  std::vector<double> ours_rate, theirs_rate, ratio;
  for (int r = 0; r < rounds; ++r) {
    const double a = seconds_of(ours);
    const double b = seconds_of(theirs);
    ours_rate.push_back(static_cast<double>(per_round) / a);
    theirs_rate.push_back(static_cast<double>(per_round) / b);
    // Both sides do per_round matches, so the ratio of rates reduces to the ratio of times: 0.5 s
    // for ours and 2 s for theirs gives 4.00x, and above 1 means ours is faster.
    ratio.push_back(b / a);
  }
  std::printf("%-22s %14.0f %14.0f %7.2fx\n", name, median(ours_rate), median(theirs_rate), median(ratio));
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number reads as 0 and is raised to 1, so median always has a value to
  // return.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  constexpr int kRepeat = 2000;
  // Several URLs miss by a single component, so failures come at different depths: for the first
  // pattern the peer stops at index 0 for http, 3 for the subdomain and 4 for port 8443.
  const std::vector<Workload> workloads{
      {"access policy",
       "https://qorvastudio.vn/*",
       {"https://qorvastudio.vn/studio/index.html?x=1#top", "https://qorvastudio.vn/",
        "https://qorvastudio.vn:8443/a", "https://sub.qorvastudio.vn/a", "http://qorvastudio.vn/a",
        "https://other.example/qorvastudio.vn/"}},
      {"named groups",
       "https://example.com/books/:id(\\d+)/:rest*",
       {"https://example.com/books/42/chapter/7", "https://example.com/books/x/chapter",
        "https://example.com/books/1234567/", "https://example.com/magazines/42/a"}},
  };
  std::printf("%-22s %14s %14s %8s\n", "workload", "ours (1/s)", "std::regex", "ratio");
  // Collects results from both sides and is printed at the end, so the compiler cannot discard the
  // matching as unused work.
  std::size_t sink = 0;
  for (const Workload& w : workloads) {
    auto pattern = qorva::web::UrlPattern::create(w.pattern);
    if (!pattern) {
      std::fprintf(stderr, "%s: %s\n", w.pattern, pattern.error().message.c_str());
      return 1;
    }
    // Built once per workload, outside the timed bodies, so regexp compilation is not measured.
    const Peer peer = make_peer(*pattern);
    // Both sides must agree on every URL before they are timed.
    for (const std::string& url : w.urls) {
      qorva::web::UrlPatternInput input;
      input.url = url;
      std::size_t groups = 0;
      // An error from test counts as a miss. Only the verdicts are compared, not the captured
      // groups.
      if (pattern->test(input).value_or(false) != peer.match(url, groups)) {
        std::fprintf(stderr, "disagreement on %s\n", url.c_str());
        return 1;
      }
    }
    // The first workload has 6 URLs, so one round is 6 * 2000 = 12,000 matches per side.
    const std::size_t per_round = w.urls.size() * kRepeat;
    compare((std::string(w.name) + " exec").c_str(), rounds, per_round,
            [&] {
              for (int i = 0; i < kRepeat; ++i) {
                for (const std::string& url : w.urls) {
                  qorva::web::UrlPatternInput input;
                  input.url = url;
                  auto r = pattern->exec(input);
                  // The outer check is for an error and the inner one for a match. Adding 1 lets a
                  // match without pathname groups still count.
                  sink += r && *r ? (*r)->pathname.groups.size() + 1 : 0;
                }
              }
            },
            [&] {
              for (int i = 0; i < kRepeat; ++i) {
                // The call adds its group counts to sink by reference before the compound
                // assignment reads it, so both contributions are kept.
                for (const std::string& url : w.urls) sink += peer.match(url, sink) ? 1 : 0;
              }
            });
    compare((std::string(w.name) + " test").c_str(), rounds, per_round,
            [&] {
              for (int i = 0; i < kRepeat; ++i) {
                for (const std::string& url : w.urls) {
                  qorva::web::UrlPatternInput input;
                  input.url = url;
                  sink += pattern->test(input).value_or(false) ? 1 : 0;
                }
              }
            },
            [&] {
              for (int i = 0; i < kRepeat; ++i) {
                // With want_groups false the call leaves sink alone, and only the verdict is
                // added.
                for (const std::string& url : w.urls) sink += peer.match(url, sink, false) ? 1 : 0;
              }
            });
  }
  // The regexp engines alone: one pathname regexp with groups on pathname strings.
  {
    const up::PatternOptions options = up::pathname_options();
    auto parts = up::parse_pattern_string(up::to_code_points("/books/:id(\\d+)/:rest*"), options,
                                          up::canonicalize_pathname);
    if (!parts) return 1;
    // Both engines compile this one source, ours from UTF-32 and std::regex from its UTF-8 form.
    const std::u32string source = up::generate_regexp(*parts, options).source;
    auto ours_re = up::Regexp::compile(source, false);
    if (!ours_re) return 1;
    const std::regex peer_re(up::to_utf8(source), std::regex::ECMAScript);
    // The last path ends in a 200-character segment, which brings per-character cost into a set of
    // otherwise short strings.
    const std::vector<std::string> paths{"/books/42/chapter/7", "/books/x/chapter", "/books/1234567/",
                                         "/magazines/42/a", "/books/9/" + std::string(200, 'p')};
    const std::size_t per_round = paths.size() * kRepeat;
    compare(
        "pathname regexp only", rounds, per_round,
        [&] {
          for (int i = 0; i < kRepeat; ++i) {
            for (const std::string& path : paths) {
              auto m = ours_re->exec(path);
              sink += m ? m->size() : 0;
            }
          }
        },
        [&] {
          for (int i = 0; i < kRepeat; ++i) {
            for (const std::string& path : paths) {
              std::smatch m;
              // The condition is evaluated first, so m is filled before its size is read.
              sink += std::regex_match(path, m, peer_re) ? m.size() : 0;
            }
          }
        });
  }
  // The total grows with the number of rounds, so it is comparable only between runs with the same
  // argument.
  std::printf("(checksum %zu)\n", sink);
  return 0;
}
