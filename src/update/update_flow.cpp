/*
 * Runs one update from the bundle found at start to its replacement, returning at the first step
 * that fails or finds nothing to do. The bundle is identified by device and inode and read through
 * one open descriptor, which also carries the lock. Identity and version are checked again once
 * the lock is held, and only then are leftovers removed and the network used. The offer from the
 * check feeds the download, and both feed the install request.
 */
#include "src/update/update_flow.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "src/update/bundle_marker.h"
#include "src/update/check.h"
#include "src/update/download.h"
#include "src/update/fs_at.h"
#include "src/update/private_dirs.h"

namespace qorva::update {
namespace {

// A text that does not parse matches no version; build metadata counts in the comparison.
bool same_version(const std::string& text, const semver::Version& version) {
  auto parsed = semver::parse(text);
  return parsed && semver::compare_with_build(*parsed, version) == std::strong_ordering::equal;
}

// Device and inode together tell whether this is still the same directory, even if another one now
// has its path.
bool is(const struct stat& st, const BundleLocation& where) {
  return st.st_dev == where.device && st.st_ino == where.inode;
}

// The earlier runs' leftovers in the temporary directory and beside the bundle.
void remove_leftovers(const std::string& bundle, const std::optional<std::string>& temp_dir) {
  // A directory that cannot be opened is skipped, so cleaning up does not stop an update.
  for (const std::string& dir : {temp_dir.value_or(temp_directory()), split_path(bundle).parent}) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) remove_leftover_dirs(fd.get(), ::geteuid());
  }
}

}  // namespace

UpdateLimits limits_of(const UpdaterSettings& settings) {
  UpdateLimits limits;
  // Widened before the shift, since 4096 MiB is already 2^32 bytes and would not fit in 32 bits.
  limits.archive_bytes = std::uint64_t{settings.archive_limit_mib} << 20;
  limits.stall_timeout = std::chrono::seconds(settings.stall_timeout_secs);
  return limits;
}

Result<void> run_update_flow(const FlowInputs& inputs) {
  // 1. Only a bundle of this program that updates itself, and only as it was at start.
  if (!inputs.bundle) return std::unexpected(inputs.bundle.error());
  const BundleLocation& where = *inputs.bundle;
  struct stat st{};
  // Only a missing path ends quietly here; after another error the open below is tried and reports
  // its own failure.
  if (::lstat(where.path.c_str(), &st) != 0 && errno == ENOENT) return {};  // moved away since the start
  auto bundle = open_dir_path(where.path);
  if (!bundle) return std::unexpected(bundle.error());
  if (::fstat(bundle->get(), &st) != 0 || !is(st, where)) return {};  // replaced since the start
  auto marker = read_bundle_marker_at(bundle->get());
  if (!marker) return fail(kNotABundle + where.path + " (" + marker.error().message + ")");
  if (marker->identifier != inputs.identifier) {
    return fail(kNotABundle + where.path + " (its marker names " + marker->identifier + ")");
  }
  if (marker->installer == "deb") return {};  // updates come from the package repository
  if (marker->installer != "app") {
    return fail("the bundle at " + where.path + " was installed by " + marker->installer +
                ", which updates it; this program does not");
  }
  if (inputs.settings.endpoints.empty()) return fail("Updater does not have any endpoints set.");

  // 2. One shell of a bundle updates it at a time; the others leave it alone.
  if (::flock(bundle->get(), LOCK_EX | LOCK_NB) != 0) return {};
  // The lock belongs to the directory that was opened, not to its path. Another shell may have
  // replaced the bundle and let go of its lock since the check above, and then this lock is on the
  // old directory. It lasts while the descriptor in `bundle` stays open, so that must outlive the
  // install.
  struct stat now{};
  if (::lstat(where.path.c_str(), &now) != 0 || !is(now, where)) return {};
  if (auto again = read_bundle_marker_at(bundle->get());
      !again || !same_version(again->version, inputs.current_version)) {
    return {};  // the bundle holds another version than this process runs: it was updated
  }
  // Done under the lock, when no other shell holding it can be in the middle of updating this
  // bundle.
  remove_leftovers(where.path, inputs.install.temp_dir);

  // 3. Check.
  CheckParams params;
  params.current_version = inputs.current_version;
  for (const auto& text : inputs.settings.endpoints) {
    // One endpoint that does not parse ends the flow before any of them is asked.
    auto url = web::parse_url(text);
    if (!url) return std::unexpected(url.error());
    params.endpoints.push_back(std::move(*url));
  }
  params.pubkey = inputs.settings.pubkey;
  params.require_signed_version = inputs.settings.require_signed_version;
  params.allow_downgrades = inputs.settings.allow_downgrades;
  params.allow_insecure_transport = inputs.settings.dangerous_insecure_transport_protocol;
  params.accept_invalid_certs = inputs.settings.dangerous_accept_invalid_certs;
  params.accept_invalid_hostnames = inputs.settings.dangerous_accept_invalid_hostnames;
  params.limits = limits_of(inputs.settings);
  params.bundle_path = where.path;
  auto offer = check_for_update(params);
  if (!offer) return std::unexpected(offer.error());
  // The result has two layers: no value is a failure, reported above, while an empty offer inside
  // it means that no update is due.
  if (!*offer) return {};

  // 4. Download; the download verifies the archive.
  auto archive = download_verified(**offer, nullptr, nullptr);
  if (!archive) return std::unexpected(archive.error());

  // 5. Install.
  InstallRequest request;
  request.bundle = where.path;
  request.archive = archive->bytes;
  request.signed_version = archive->signed_version;
  request.signature = (*offer)->signature;
  request.version = (*offer)->version;
  request.identifier = inputs.identifier;
  // The same limits that the check was given.
  request.limits = params.limits;
  return install_bundle(request, inputs.install);
}

}  // namespace qorva::update
