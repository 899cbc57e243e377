#pragma once
// The basic URL parser's state machine over preprocessed UTF-8 input. The input is read
// byte by byte: every decision the parser makes is on ASCII code points, and non-ASCII
// bytes are only copied or percent-encoded, which gives the same result as working on
// code points. One parser runs once, on one thread; it writes into the record it was given.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/web/url/url_internal.h"

namespace qorva::web::detail {

class UrlParser {
 public:
  UrlParser(std::string_view input, const Url* base, Url& url, std::optional<UrlState> state_override)
      : in_(input),
        n_(static_cast<std::int64_t>(input.size())),
        base_(base),
        url_(url),
        override_(state_override),
        state_(state_override.value_or(UrlState::SchemeStart)) {}

  Result<OverrideOutcome> run();

 private:
  static constexpr int kEof = -1;
  // What a state handler tells the loop: go on, stop with success (the record changed or
  // not), or stop with the failure text in error_.
  enum class Step { Next, Done, Unchanged, Fail };

  int at(std::int64_t i) const {
    return i >= 0 && i < n_ ? static_cast<unsigned char>(in_[static_cast<std::size_t>(i)]) : kEof;
  }
  std::string_view remaining() const {  // the input after the current code point
    return p_ + 1 < n_ ? in_.substr(static_cast<std::size_t>(p_ + 1)) : std::string_view();
  }
  std::string_view rest_from_pointer() const {
    return p_ < n_ ? in_.substr(static_cast<std::size_t>(p_)) : std::string_view();
  }
  void set_scheme(std::string_view scheme);
  Step fail_with(std::string_view text) {
    error_ = text;
    return Step::Fail;
  }
  void shorten_path();
  void start_query() {
    url_.query.emplace();
    state_ = UrlState::Query;
  }
  void start_fragment() {
    url_.fragment.emplace();
    state_ = UrlState::Fragment;
  }

  Step scheme_start(int c);
  Step scheme(int c);
  Step no_scheme(int c);
  Step special_relative_or_authority(int c);
  Step path_or_authority(int c);
  Step relative(int c);
  Step relative_slash(int c);
  Step special_authority_slashes(int c);
  Step special_authority_ignore_slashes(int c);
  Step authority(int c);
  Step host(int c);
  Step port(int c);
  Step file(int c);
  Step file_slash(int c);
  Step file_host(int c);
  Step path_start(int c);
  Step path(int c);
  Step opaque_path(int c);
  Step query(int c);
  Step fragment(int c);

  std::string_view in_;
  std::int64_t n_;
  std::int64_t p_ = 0;
  const Url* base_;
  Url& url_;
  std::optional<UrlState> override_;
  UrlState state_;
  bool special_ = false;  // cached is_special() of url_
  std::string buffer_;
  std::string host_scratch_;
  bool inside_brackets_ = false;
  std::string_view error_;
};

}  // namespace qorva::web::detail
