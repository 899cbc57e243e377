// The basic URL parser: the states of file URLs (hosts, "localhost", drive letters).

#include "lib/web/url/url_parser.h"

namespace qorva::web::detail {

UrlParser::Step UrlParser::file(int c) {
  set_scheme("file");
  url_.host.emplace();
  if (c == '/' || c == '\\') {
    state_ = UrlState::FileSlash;
    return Step::Next;
  }
  // A relative reference starts from the base's host, path and query; the base's fragment is not
  // copied. At the end of the input all three stay, '#' keeps them too, and '?' makes
  // start_query() replace the copied query with an empty one.
  if (base_ && base_->scheme == "file") {
    url_.host = base_->host;
    url_.path = base_->path;
    url_.query = base_->query;
    if (c == '?') {
      start_query();
    } else if (c == '#') {
      start_fragment();
    } else if (c != kEof) {
      url_.query.reset();
      // A drive letter in the input drops the base path entirely. path() turns "C|" into "C:" only
      // while the path is empty, so leftover base segments would also block that.
      if (!starts_with_windows_drive_letter(rest_from_pointer())) {
        shorten_path();
      } else {
        url_.path.clear();
      }
      state_ = UrlState::Path;
      --p_;
    }
    return Step::Next;
  }
  state_ = UrlState::Path;
  --p_;
  return Step::Next;
}

UrlParser::Step UrlParser::file_slash(int c) {
  if (c == '/' || c == '\\') {
    state_ = UrlState::FileHost;
    return Step::Next;
  }
  if (base_ && base_->scheme == "file") {
    url_.host = base_->host;
    if (!starts_with_windows_drive_letter(rest_from_pointer()) && !base_->path.empty() &&
        is_normalized_windows_drive_letter(base_->path.front())) {
      url_.path.push_back(base_->path.front());
    }
  }
  state_ = UrlState::Path;
  --p_;
  return Step::Next;
}

UrlParser::Step UrlParser::file_host(int c) {
  if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
    --p_;
    if (!override_ && is_windows_drive_letter(buffer_)) {
      // "file://C:/": the drive letter starts the path; the buffer carries it there.
      state_ = UrlState::Path;
    } else if (buffer_.empty()) {
      url_.host.emplace();
      if (override_) return Step::Done;
      state_ = UrlState::PathStart;
    } else {
      if (auto error = parse_host_into(host_scratch_, buffer_, !special_)) return fail_with(*error);
      if (host_scratch_ == "localhost") host_scratch_.clear();
      url_.host = std::move(host_scratch_);
      if (override_) return Step::Done;
      buffer_.clear();
      state_ = UrlState::PathStart;
    }
    return Step::Next;
  }
  buffer_.push_back(static_cast<char>(c));
  return Step::Next;
}

}  // namespace qorva::web::detail
