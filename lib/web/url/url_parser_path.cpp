// The basic URL parser: path, opaque path, query and fragment states. Runs of ordinary
// bytes are taken in one step and percent-encoded straight into their destination.

#include "lib/web/url/url_parser.h"

namespace qorva::web::detail {
namespace {

bool is_dot_2e(std::string_view s) {
  // ORing in 0x20 folds 'E' to 'e', so "%2E" and "%2e" both pass.
  return s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] | 0x20) == 'e';
}

bool is_single_dot_segment(std::string_view s) { return s == "." || is_dot_2e(s); }

bool is_double_dot_segment(std::string_view s) {
  switch (s.size()) {
    case 2: return s == "..";
    case 4: return (s[0] == '.' && is_dot_2e(s.substr(1))) || (s[3] == '.' && is_dot_2e(s.substr(0, 3)));
    case 6: return is_dot_2e(s.substr(0, 3)) && is_dot_2e(s.substr(3));
    default: return false;
  }
}

}  // namespace

UrlParser::Step UrlParser::path_start(int c) {
  if (special_) {
    state_ = UrlState::Path;
    // The leading slash is consumed here; left to path(), it would end an empty first segment and
    // "/a" would become "//a". Anything else is handed back, the end of the input included, so a
    // special URL without a path gets one empty segment, "/".
    if (c != '/' && c != '\\') --p_;
  } else if (!override_ && c == '?') {
    start_query();
  } else if (!override_ && c == '#') {
    start_fragment();
  } else if (c != kEof) {
    state_ = UrlState::Path;
    if (c != '/') --p_;
  } else if (override_ && !url_.host) {
    // An empty value for a record without a host leaves one empty segment, which serializes as
    // "/".
    url_.path.emplace_back();
  }
  return Step::Next;
}

UrlParser::Step UrlParser::path(int c) {
  const bool special = special_;
  const bool delimit_query = !override_;
  // Under an override '?' and '#' are path text, and a backslash separates only in special URLs.
  auto ends_segment = [&](int ch) {
    return ch == kEof || ch == '/' || (special && ch == '\\') || (delimit_query && (ch == '?' || ch == '#'));
  };
  if (!ends_segment(c)) {
    std::int64_t q = p_ + 1;
    while (q < n_ && !ends_segment(static_cast<unsigned char>(in_[static_cast<std::size_t>(q)]))) ++q;
    percent_encode_append(buffer_, in_.substr(static_cast<std::size_t>(p_), static_cast<std::size_t>(q - p_)),
                          PercentEncodeSet::Path);
    // Stops on the run's last byte, as the loop moves on by one: for "ab/c" with p_ at 0, q ends
    // at 2 and p_ at 1, so '/' comes next.
    p_ = q - 1;
    return Step::Next;
  }
  const bool slash = c == '/' || (special && c == '\\');
  if (is_double_dot_segment(buffer_)) {
    shorten_path();
    // A final ".." still leaves a trailing slash: "/a/b/.." shortens to "/a", and the empty
    // segment makes it "/a/".
    if (!slash) url_.path.emplace_back();
  } else if (is_single_dot_segment(buffer_)) {
    if (!slash) url_.path.emplace_back();
  } else {
    // Only the first segment of a file URL is a drive: "C|" becomes "C:" there and stays as it is
    // further on.
    if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
    if (url_.path.capacity() == 0) url_.path.reserve(4);  // one allocation for typical depths
    url_.path.push_back(buffer_);
  }
  buffer_.clear();
  if (c == '?') start_query();
  if (c == '#') start_fragment();
  return Step::Next;
}

UrlParser::Step UrlParser::opaque_path(int c) {
  if (!url_.opaque_path) url_.opaque_path.emplace();
  std::string& out = *url_.opaque_path;
  if (c == '?') {
    start_query();
  } else if (c == '#') {
    start_fragment();
  } else if (c == ' ') {
    // A space right before the query or fragment is encoded, so that it survives when
    // those are removed later.
    const int next = at(p_ + 1);
    // Of two spaces before '?', the first sees a space next and stays, the second becomes "%20".
    if (next == '?' || next == '#') {
      out += "%20";
    } else {
      out.push_back(' ');
    }
  } else if (c != kEof) {
    std::int64_t q = p_ + 1;
    while (q < n_) {
      const char ch = in_[static_cast<std::size_t>(q)];
      if (ch == '?' || ch == '#' || ch == ' ') break;
      ++q;
    }
    percent_encode_append(out, in_.substr(static_cast<std::size_t>(p_), static_cast<std::size_t>(q - p_)),
                          PercentEncodeSet::C0Control);
    p_ = q - 1;
  }
  return Step::Next;
}

UrlParser::Step UrlParser::query(int c) {
  if (!url_.query) url_.query.emplace();
  if (c == kEof) return Step::Next;
  if (c == '#' && !override_) {
    start_fragment();
    return Step::Next;
  }
  std::int64_t q = p_ + 1;
  if (override_) {
    q = n_;
  } else {
    while (q < n_ && in_[static_cast<std::size_t>(q)] != '#') ++q;
  }
  percent_encode_append(*url_.query,
                        in_.substr(static_cast<std::size_t>(p_), static_cast<std::size_t>(q - p_)),
                        special_ ? PercentEncodeSet::SpecialQuery : PercentEncodeSet::Query);
  p_ = q - 1;
  return Step::Next;
}

UrlParser::Step UrlParser::fragment(int c) {
  if (!url_.fragment) url_.fragment.emplace();
  if (c == kEof) return Step::Next;
  // Only the end of the input ends a fragment, so the rest goes in one call, later '#' characters
  // included.
  percent_encode_append(*url_.fragment, rest_from_pointer(), PercentEncodeSet::Fragment);
  p_ = n_ - 1;
  return Step::Next;
}

}  // namespace qorva::web::detail
