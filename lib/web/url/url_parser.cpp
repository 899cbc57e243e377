// The basic URL parser: the driving loop and the states from the scheme to the port.

#include "lib/web/url/url_parser.h"

namespace qorva::web::detail {

// Drives a cursor, p_, over preprocessed bytes and gives each one to the handler of the current
// state. Handlers write finished parts into url_, gather unfinished text in buffer_, choose the
// next state_ and return a Step that continues, ends or fails the run. The loop adds one to p_
// after every continuing step, so a handler that wants the next state to see the same byte first
// does --p_. A non-null override_ means a setter is editing an existing record, and several states
// then stop early or apply stricter checks.
Result<OverrideOutcome> UrlParser::run() {
  special_ = url_.is_special();
  while (true) {
    const int c = at(p_);
    Step step = Step::Next;
    switch (state_) {
      case UrlState::SchemeStart: step = scheme_start(c); break;
      case UrlState::Scheme: step = scheme(c); break;
      case UrlState::NoScheme: step = no_scheme(c); break;
      case UrlState::SpecialRelativeOrAuthority: step = special_relative_or_authority(c); break;
      case UrlState::PathOrAuthority: step = path_or_authority(c); break;
      case UrlState::Relative: step = relative(c); break;
      case UrlState::RelativeSlash: step = relative_slash(c); break;
      case UrlState::SpecialAuthoritySlashes: step = special_authority_slashes(c); break;
      case UrlState::SpecialAuthorityIgnoreSlashes: step = special_authority_ignore_slashes(c); break;
      case UrlState::Authority: step = authority(c); break;
      case UrlState::Host:
      case UrlState::Hostname: step = host(c); break;
      case UrlState::Port: step = port(c); break;
      case UrlState::File: step = file(c); break;
      case UrlState::FileSlash: step = file_slash(c); break;
      case UrlState::FileHost: step = file_host(c); break;
      case UrlState::PathStart: step = path_start(c); break;
      case UrlState::Path: step = path(c); break;
      case UrlState::OpaquePath: step = opaque_path(c); break;
      case UrlState::Query: step = query(c); break;
      case UrlState::Fragment: step = fragment(c); break;
    }
    switch (step) {
      case Step::Next: break;
      case Step::Done: return OverrideOutcome::Changed;
      case Step::Unchanged: return OverrideOutcome::Unchanged;
      case Step::Fail: return fail(std::string(error_));
    }
    // The end of input has had its own turn by now, as kEof. A handler that stepped back from it
    // leaves p_ at n_ - 1, so the loop continues and the next state sees the end too.
    if (p_ >= n_) break;
    ++p_;
  }
  return OverrideOutcome::Changed;
}

void UrlParser::set_scheme(std::string_view scheme) {
  url_.scheme = scheme;
  // special_ caches a property of url_.scheme, and later states read it to decide whether '\\'
  // counts as a slash, so the two must change together.
  special_ = is_special_scheme(scheme);
}

void UrlParser::shorten_path() {
  // A file path holding only a drive letter such as "C:" is kept, so going up a level cannot
  // remove the drive.
  if (url_.scheme == "file" && url_.path.size() == 1 && is_normalized_windows_drive_letter(url_.path[0]))
    return;
  if (!url_.path.empty()) url_.path.pop_back();
}

UrlParser::Step UrlParser::scheme_start(int c) {
  if (c != kEof && is_ascii_alpha(static_cast<unsigned char>(c))) {
    buffer_.push_back(static_cast<char>(ascii_lower(static_cast<unsigned char>(c))));
    state_ = UrlState::Scheme;
  } else if (!override_) {
    state_ = UrlState::NoScheme;
    --p_;
  } else {
    return fail_with(kInvalidScheme);
  }
  return Step::Next;
}

UrlParser::Step UrlParser::scheme(int c) {
  auto is_scheme_char = [](int ch) {
    return ch != kEof &&
           (is_ascii_alnum(static_cast<unsigned char>(ch)) || ch == '+' || ch == '-' || ch == '.');
  };
  if (is_scheme_char(c)) {
    // Takes the whole run in one step and relies on at() giving kEof past the last byte to end it.
    while (is_scheme_char(at(p_))) {
      buffer_.push_back(static_cast<char>(ascii_lower(static_cast<unsigned char>(at(p_)))));
      ++p_;
    }
    --p_;  // the loop steps onto the next byte
    return Step::Next;
  }
  if (c == ':') {
    if (override_) {
      const bool buffer_special = is_special_scheme(buffer_);
      // special_ still describes the old scheme here, because buffer_ has not been committed: an
      // https record accepts "http" but declines "mailto".
      if (special_ != buffer_special) return Step::Unchanged;
      if ((url_.has_credentials() || url_.port) && buffer_ == "file") return Step::Unchanged;
      if (url_.scheme == "file" && url_.host && url_.host->empty()) return Step::Unchanged;
    }
    set_scheme(buffer_);
    if (override_) {
      // A port that is the new scheme's default becomes null: http with port 443 changed to https
      // ends with no port.
      if (url_.port && url_.port == default_port(url_.scheme)) url_.port.reset();
      return Step::Done;
    }
    // The authority states reuse buffer_, so scheme text left in it would end up in the host.
    buffer_.clear();
    if (url_.scheme == "file") {
      state_ = UrlState::File;
    } else if (special_ && base_ && base_->scheme == url_.scheme) {
      state_ = UrlState::SpecialRelativeOrAuthority;
    } else if (special_) {
      state_ = UrlState::SpecialAuthoritySlashes;
    } else if (remaining().starts_with('/')) {
      state_ = UrlState::PathOrAuthority;
      // Moves onto the first slash, and the loop then passes it, so path_or_authority judges the
      // byte after it.
      ++p_;
    } else {
      url_.path.clear();
      // Makes the opaque path present even when nothing follows the ':'.
      url_.opaque_path.emplace();
      state_ = UrlState::OpaquePath;
    }
    return Step::Next;
  }
  // The letters were not a scheme after all: "foo/bar" gathers "foo", stops at '/', and is read
  // again from 'f' as a relative reference. The loop's increment turns -1 into 0.
  if (!override_) {
    buffer_.clear();
    state_ = UrlState::NoScheme;
    p_ = -1;  // start over from the first code point
    return Step::Next;
  }
  return fail_with(kInvalidScheme);
}

UrlParser::Step UrlParser::no_scheme(int c) {
  if (base_ == nullptr) return fail_with(kRelativeWithoutBase);
  // Empty input fails here too, since kEof is not '#'. With base "mailto:x", only input such as
  // "#y" passes, and it keeps the base's path and query.
  if (base_->opaque_path && c != '#') return fail_with(kOpaquePathBase);
  if (base_->opaque_path) {
    set_scheme(base_->scheme);
    url_.path = base_->path;
    url_.opaque_path = base_->opaque_path;
    url_.query = base_->query;
    start_fragment();
    return Step::Next;
  }
  state_ = base_->scheme == "file" ? UrlState::File : UrlState::Relative;
  --p_;
  return Step::Next;
}

UrlParser::Step UrlParser::special_relative_or_authority(int c) {
  if (c == '/' && remaining().starts_with('/')) {
    state_ = UrlState::SpecialAuthorityIgnoreSlashes;
    ++p_;
  } else {
    state_ = UrlState::Relative;
    --p_;
  }
  return Step::Next;
}

UrlParser::Step UrlParser::path_or_authority(int c) {
  if (c == '/') {
    state_ = UrlState::Authority;
  } else {
    state_ = UrlState::Path;
    --p_;
  }
  return Step::Next;
}

UrlParser::Step UrlParser::relative(int c) {
  // scheme() and no_scheme() come here only with a base, so base_ is not checked. The scheme must
  // be set before the '\\' test, which depends on special_.
  set_scheme(base_->scheme);
  if (c == '/' || (special_ && c == '\\')) {
    state_ = UrlState::RelativeSlash;
    return Step::Next;
  }
  url_.username = base_->username;
  url_.password = base_->password;
  url_.host = base_->host;
  url_.port = base_->port;
  url_.path = base_->path;
  url_.query = base_->query;
  // A '?' keeps the base path and replaces its query, a '#' keeps both, and empty input keeps both
  // as well.
  if (c == '?') {
    start_query();
  } else if (c == '#') {
    start_fragment();
  } else if (c != kEof) {
    // Other input replaces the last segment: against a base path of "a", "b", the input "c" first
    // leaves just "a" for the path state to extend.
    url_.query.reset();
    shorten_path();
    state_ = UrlState::Path;
    --p_;
  }
  return Step::Next;
}

UrlParser::Step UrlParser::relative_slash(int c) {
  if (special_ && (c == '/' || c == '\\')) {
    state_ = UrlState::SpecialAuthorityIgnoreSlashes;
  } else if (c == '/') {
    state_ = UrlState::Authority;
  } else {
    // A single slash keeps the base's authority but not its path, so "/x" starts from an empty
    // path.
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
    state_ = UrlState::Path;
    --p_;
  }
  return Step::Next;
}

UrlParser::Step UrlParser::special_authority_slashes(int c) {
  // Both branches lead to the same state, so missing slashes are tolerated: "https:h" without a
  // base still reaches the authority with 'h' unread.
  state_ = UrlState::SpecialAuthorityIgnoreSlashes;
  if (c == '/' && remaining().starts_with('/')) {
    ++p_;
  } else {
    --p_;
  }
  return Step::Next;
}

UrlParser::Step UrlParser::special_authority_ignore_slashes(int c) {
  // Slashes fall through without a step back, so any number of them is skipped.
  if (c != '/' && c != '\\') {
    state_ = UrlState::Authority;
    --p_;
  }
  return Step::Next;
}

// The authority is taken in one step. Everything before its last '@' is the credentials:
// the first ':' there splits the username from the password, and every other ':' and each
// earlier '@' is percent-encoded (the userinfo set holds both), which is what handling each
// '@' in turn gives. The host state then starts after that last '@'.
UrlParser::Step UrlParser::authority(int /*c*/) {
  std::int64_t end = p_;
  std::int64_t last_at = -1;
  for (; end < n_; ++end) {
    const char ch = in_[static_cast<std::size_t>(end)];
    if (ch == '/' || ch == '?' || ch == '#' || (special_ && ch == '\\')) break;
    if (ch == '@') last_at = end;
  }
  state_ = UrlState::Host;
  if (last_at < 0) {
    --p_;  // the host state reads the authority from its start
    return Step::Next;
  }
  if (last_at + 1 == end) return fail_with(kEmptyHost);  // credentials but no host
  std::string_view credentials =
      in_.substr(static_cast<std::size_t>(p_), static_cast<std::size_t>(last_at - p_));
  // For "a:b@c@h" the credentials are "a:b@c", giving username "a" and password "b%40c". Without a
  // ':', colon is npos and the first substr takes everything.
  const std::size_t colon = credentials.find(':');
  percent_encode_append(url_.username, credentials.substr(0, colon), PercentEncodeSet::Userinfo);
  if (colon != std::string_view::npos) {
    percent_encode_append(url_.password, credentials.substr(colon + 1), PercentEncodeSet::Userinfo);
  }
  // Stays on the '@' so that the loop's increment lands on the first byte of the host.
  p_ = last_at;
  return Step::Next;
}

UrlParser::Step UrlParser::host(int c) {
  if (override_ && url_.scheme == "file") {
    --p_;
    state_ = UrlState::FileHost;
    return Step::Next;
  }
  // Inside brackets a ':' belongs to an IPv6 address: in "[::1]:80" only the last one ends the
  // host.
  if (c == ':' && !inside_brackets_) {
    if (buffer_.empty()) return fail_with(kEmptyHost);
    // Must come before the host is parsed and stored, so that the record keeps its old host.
    if (override_ == UrlState::Hostname) return fail_with(kInvalidDomainChar);
    if (auto error = parse_host_into(host_scratch_, buffer_, !special_)) return fail_with(*error);
    url_.host = std::move(host_scratch_);
    buffer_.clear();
    state_ = UrlState::Port;
    return Step::Next;
  }
  if (c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
    --p_;
    if (special_ && buffer_.empty()) return fail_with(kEmptyHost);
    // An override may not empty the host while credentials or a port still depend on it.
    if (override_ && buffer_.empty() && (url_.has_credentials() || url_.port))
      return fail_with(kInvalidCredentials);
    if (auto error = parse_host_into(host_scratch_, buffer_, !special_)) return fail_with(*error);
    url_.host = std::move(host_scratch_);
    buffer_.clear();
    state_ = UrlState::PathStart;
    // Under an override the rest is ignored, so "h/p" sets just the host "h".
    return override_ ? Step::Done : Step::Next;
  }
  if (c == '[') inside_brackets_ = true;
  if (c == ']') inside_brackets_ = false;
  // Take the run up to the next byte that this state looks at.
  std::int64_t q = p_ + 1;
  // Starting at p_ + 1 guarantees progress even when c is itself a stop byte, such as a bracket or
  // a '\\' in a non-special URL, which is then kept as host text.
  while (q < n_) {
    const char ch = in_[static_cast<std::size_t>(q)];
    if (ch == ':' || ch == '/' || ch == '?' || ch == '#' || ch == '[' || ch == ']' || ch == '\\') break;
    ++q;
  }
  buffer_.append(in_.substr(static_cast<std::size_t>(p_), static_cast<std::size_t>(q - p_)));
  p_ = q - 1;
  return Step::Next;
}

UrlParser::Step UrlParser::port(int c) {
  if (c != kEof && is_ascii_digit(static_cast<unsigned char>(c))) {
    buffer_.push_back(static_cast<char>(c));
    return Step::Next;
  }
  // Under an override any non-digit ends the number, so "8080x" sets 8080, while the same port in
  // a full parse fails.
  if (c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\') || override_) {
    if (!buffer_.empty()) {
      std::uint32_t value = 0;
      for (char d : buffer_) {
        value = value * 10 + static_cast<std::uint32_t>(d - '0');
        // Checking after each digit keeps value far below overflow however long the input is, and
        // leading zeros do no harm: "00080" is 80.
        if (value > 65535) return fail_with(kInvalidPort);
      }
      const auto number = static_cast<std::uint16_t>(value);
      if (default_port(url_.scheme) == number) {
        url_.port.reset();
      } else {
        url_.port = number;
      }
      buffer_.clear();
      if (override_) return Step::Done;
    }
    if (override_) return fail_with(kInvalidPort);
    state_ = UrlState::PathStart;
    --p_;
    return Step::Next;
  }
  return fail_with(kInvalidPort);
}

Result<OverrideOutcome> run_basic_parser(std::string_view input, const Url* base, Url& url,
                                         std::optional<UrlState> state_override) {
  // Each run gets a new parser, so no cursor or buffer carries over. Results go directly into url,
  // which a failed run can leave partly changed.
  UrlParser parser(input, base, url, state_override);
  return parser.run();
}

}  // namespace qorva::web::detail
