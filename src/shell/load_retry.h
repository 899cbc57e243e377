#pragma once
// How long the window waits before it loads a failed address again by itself: 2 s after the
// first failure, doubling with each further one, never more than a minute, so a server that
// stays away is asked about once a minute and one that comes back is met soon.

#include <algorithm>
#include <chrono>
#include <string_view>

namespace qorva::shell {

inline constexpr std::chrono::seconds kFirstRetryDelay{2};
inline constexpr std::chrono::seconds kLongestRetryDelay{60};

// The delay after `failures` failures in a row (1 for the first).
constexpr std::chrono::seconds retry_delay(unsigned failures) {
  std::chrono::seconds delay = kFirstRetryDelay;
  for (unsigned i = 1; i < failures && delay < kLongestRetryDelay; ++i) delay *= 2;
  return std::min(delay, kLongestRetryDelay);
}

// Where the failed-load page's Retry link points: the failed address without its fragment (a
// link to the same address with a fragment would only scroll). The window does not follow the
// link: while the failed-load page is shown, a navigation there loads the failed address again,
// fragment included.
constexpr std::string_view retry_link(std::string_view failed_uri) {
  return failed_uri.substr(0, failed_uri.find('#'));
}

}  // namespace qorva::shell
