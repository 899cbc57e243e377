#pragma once
// WHATWG URL Pattern Standard: constructor strings, URLPatternInit, compiled components and
// matching. Regular expressions run on PCRE2 in UTF mode; ecma_regexp.cpp lists where that
// differs from ECMAScript and how the translation bridges it.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/result.h"

namespace qorva::web {

// The URLPatternInit dictionary; an absent member is nullopt.
struct UrlPatternInit {
  std::optional<std::string> protocol, username, password, hostname, port, pathname, search, hash;
  std::optional<std::string> base_url;
};

struct UrlPatternOptions {
  bool ignore_case = false;
};

// One component's part of a match: the input and the named groups (nullopt is undefined).
struct UrlPatternComponentResult {
  std::string input;
  std::map<std::string, std::optional<std::string>> groups;
};

struct UrlPatternResult {
  UrlPatternComponentResult protocol, username, password, hostname, port, pathname, search, hash;
};

// What a pattern can be matched against: a URL string (with an optional base) or an init.
struct UrlPatternInput {
  std::optional<std::string> url;       // a URL string
  std::optional<std::string> base_url;  // only with `url`
  std::optional<UrlPatternInit> init;   // used when `url` is absent
};

// "Parse a constructor string" of the Standard: the init a constructor string describes.
Result<UrlPatternInit> parse_constructor_string(std::string_view input);

class UrlPattern {
 public:
  static Result<UrlPattern> create(std::string_view constructor_string,
                                   std::optional<std::string_view> base_url = std::nullopt,
                                   UrlPatternOptions options = {});
  static Result<UrlPattern> create(const UrlPatternInit& init, UrlPatternOptions options = {});
  // All argument forms in one: a constructor string (`url`, with an optional `base_url`) or an
  // init; an init together with a base URL is a TypeError, as the constructor's overloads say.
  static Result<UrlPattern> create(const UrlPatternInput& input, UrlPatternOptions options = {});

  // test() and exec(); a failure is a TypeError of the Standard (for example a base URL given
  // with an init); nullopt from exec is no match.
  Result<bool> test(const UrlPatternInput& input) const;
  Result<std::optional<UrlPatternResult>> exec(const UrlPatternInput& input) const;

  // The compiled components' pattern strings (the `protocol`, ... getters).
  const std::string& protocol() const;
  const std::string& username() const;
  const std::string& password() const;
  const std::string& hostname() const;
  const std::string& port() const;
  const std::string& pathname() const;
  const std::string& search() const;
  const std::string& hash() const;
  bool has_regexp_groups() const;

  UrlPattern(UrlPattern&&) noexcept;
  UrlPattern& operator=(UrlPattern&&) noexcept;
  ~UrlPattern();

 private:
  struct Compiled;
  explicit UrlPattern(std::unique_ptr<Compiled> compiled);
  std::unique_ptr<Compiled> compiled_;
};

}  // namespace qorva::web
