#pragma once
// The bundle marker: qorva-bundle.json directly inside an installed bundle, written when the
// bundle is installed. It says that the directory is a bundle of this program, which version it
// holds and what installed it: "app" (cmake --install, the release archives), which updates
// itself, or "deb", which the system package manager owns.
//
//   {"identifier": "vn.qorvastudio.studio", "version": "0.1.1", "installer": "app"}
//
// Readers refuse a marker over 4 KiB, anything but a JSON object, or one lacking any of the
// three string members.

#include <sys/types.h>

#include <string>
#include <string_view>

#include "lib/base/result.h"

namespace qorva::update {

inline constexpr const char* kBundleMarkerName = "qorva-bundle.json";
inline constexpr std::size_t kBundleMarkerMaxBytes = 4096;

struct BundleMarker {
  std::string identifier;
  std::string version;
  std::string installer;
};

Result<BundleMarker> parse_bundle_marker(std::string_view text);
// One line, members in the order above, then a line feed.
std::string render_bundle_marker(const BundleMarker& marker);

// Reads the marker of the bundle directory `dir`; a link in its place is refused.
Result<BundleMarker> read_bundle_marker_at(int dir);

// Writes the marker into `dir` (replacing a regular file of that name), mode 0644, with the
// owner given when it is set (uid -1: unchanged).
Result<void> write_bundle_marker_at(int dir, const BundleMarker& marker, uid_t owner, gid_t group,
                                    const std::string& shown_dir);

}  // namespace qorva::update
