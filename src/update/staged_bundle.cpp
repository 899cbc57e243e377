/*
 * Makes an unpacked release tree fit to take the bundle's place. A marker already in the tree has
 * to pass the checks on program, installer and version; without one, the version must be signed.
 * Only then is the marker written afresh and the top directory given its owner and mode. The first
 * failure returns at once and leaves the tree as far as it got.
 */
#include "src/update/staged_bundle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "lib/semver/semver.h"
#include "src/update/bundle_marker.h"
#include "src/update/fs_at.h"

namespace qorva::update {
namespace {

// Build metadata counts, so 1.2.0+1 and 1.2.0+2 differ. If either text does not parse, only
// identical text matches.
bool same_version(const std::string& a, const std::string& b) {
  auto va = semver::parse(a), vb = semver::parse(b);
  if (va && vb) return semver::compare_with_build(*va, *vb) == std::strong_ordering::equal;
  return a == b;
}

}  // namespace

Result<void> finish_staged_bundle(int staging, const std::string& shown, const StagedBundle& bundle) {
  struct stat st{};
  // Not following links means that even a dangling link under this name takes the marker branch.
  if (::fstatat(staging, kBundleMarkerName, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    // The release names itself: it must be this program, installed as a self-updating bundle,
    // in the version that was announced and signed.
    auto marker = read_bundle_marker_at(staging);
    if (!marker) return fail("the release's bundle marker is unusable: " + marker.error().message);
    if (marker->identifier != bundle.identifier) {
      return fail("the release is a bundle of " + marker->identifier + ", not of " + bundle.identifier);
    }
    if (marker->installer != "app")
      return fail("the release's bundle marker names installer " + marker->installer);
    if (!same_version(marker->version, bundle.version)) {
      return fail("the release's bundle marker names version " + marker->version + " but the update is " +
                  bundle.version);
    }
  } else if (!bundle.version_signed) {
    return fail(kUnsignedVersion);
  }
  auto written = write_bundle_marker_at(staging, BundleMarker{bundle.identifier, bundle.version, "app"},
                                        bundle.owner, bundle.group, shown);
  if (!written) return written;
  if ((bundle.owner != static_cast<uid_t>(-1) || bundle.group != static_cast<gid_t>(-1)) &&
      ::fchown(staging, bundle.owner, bundle.group) != 0) {
    return fail(io_message("set the owner of", shown, errno));
  }
  // The mode follows the owner because a change of owner can clear set-id bits.
  if (::fchmod(staging, bundle.mode) != 0) return fail(io_message("set the mode of", shown, errno));
  return {};
}

}  // namespace qorva::update
