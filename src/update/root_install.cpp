/*
 * Replaces a bundle that only root may change, at the request of another user, and reports the
 * outcome. The run checks the path, the bundle and the helper in it, takes the parent's lock,
 * compares versions, then reads the caller's files into memory and verifies them. Nothing from the
 * archive is written to disk before that verification succeeds. Unpacking, swapping and cleaning
 * up all work below one parent descriptor, which also carries the lock, and run_root_install turns
 * the result into a HelperReport.
 */
#include "src/update/root_install.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "lib/minisign/verify_release.h"
#include "lib/semver/semver.h"
#include "src/update/bundle_marker.h"
#include "src/update/extract.h"
#include "src/update/fs_at.h"
#include "src/update/private_dirs.h"
#include "src/update/replace.h"
#include "src/update/staged_bundle.h"

namespace qorva::update {
namespace {

constexpr std::uint64_t kMaxSignatureBytes = std::uint64_t{64} * 1024;

class RootInstallation {
 public:
  RootInstallation(const RootInstallRequest& request, const RootInstallConfig& config, InstallOps& ops)
      : request_(request), config_(config), ops_(ops), parts_(split_path(request.bundle)) {}

  // The parent's lock is still held here, since parent_ closes after this body, so another helper
  // cannot start in the middle of the removal. After an exchange the staging name holds the
  // previous bundle, which is removed with it.
  ~RootInstallation() {
    if (staging_.fd) remove_tree_at(parent_.get(), staging_.name);
    if (backup_.fd && !keep_backup_) remove_tree_at(parent_.get(), backup_.name);
  }

  Result<void> run() {
    // Compared as text, so another spelling of the same directory, such as one with a trailing
    // slash, is refused.
    if (request_.bundle != request_.helper_dir) {
      return fail("the swap helper replaces only the bundle it belongs to, " + request_.helper_dir);
    }
    auto parent = open_dir_path(parts_.parent, only_root_may_change);
    if (!parent) return std::unexpected(parent.error());
    parent_ = std::move(*parent);
    const int bundle_fd = open_dir_at(parent_.get(), parts_.name);
    if (bundle_fd < 0) return fail(io_message("open", request_.bundle, -bundle_fd));
    UniqueFd bundle(bundle_fd);
    struct stat bundle_st{};
    // Read through the open descriptor, so the owner and mode belong to the very directory whose
    // marker is read later.
    if (::fstat(bundle.get(), &bundle_st) != 0)
      return fail(io_message("read the metadata of", request_.bundle, errno));
    if (auto ok = only_root_may_change(request_.bundle, bundle_st); !ok) return ok;
    struct stat helper_st{};
    if (::fstatat(bundle.get(), request_.helper_name.c_str(), &helper_st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(helper_st.st_mode)) {
      return fail("the swap helper is not a regular file in " + request_.bundle);
    }
    if (auto ok = only_root_may_change(request_.bundle + "/" + request_.helper_name, helper_st); !ok)
      return ok;

    // One helper per parent directory at a time; a second one finds the lock taken.
    if (::flock(parent_.get(), LOCK_EX | LOCK_NB) != 0)
      return fail("another update of this bundle is running");
    // Done under the lock and before this run makes its own directories. Those that a running
    // installation holds locked stay.
    remove_leftover_dirs(parent_.get(), ::geteuid());

    auto marker = read_bundle_marker_at(bundle.get());
    if (!marker) return fail(request_.bundle + " is not an installed bundle: " + marker.error().message);
    if (marker->identifier != config_.identifier)
      return fail(request_.bundle + " is not a bundle of " + config_.identifier);
    if (marker->installer != "app") return fail("the system package manager owns " + request_.bundle);
    // Whoever asked chose the version too: it must be one the shell itself would install.
    auto installed = semver::parse(marker->version);
    auto offered = semver::parse(request_.version);
    if (!installed || !offered)
      return fail("cannot compare the versions " + marker->version + " and " + request_.version);
    // Equal versions are refused either way. With 1.4.0 installed, 1.4.1 passes, while 1.3.9
    // passes only if downgrades are allowed.
    const bool wanted = config_.allow_downgrades ? semver::differs(*offered, *installed)
                                                 : semver::compare_with_build(*offered, *installed) ==
                                                       std::strong_ordering::greater;
    if (!wanted)
      return fail("the release " + request_.version + " is not an update of the installed " +
                  marker->version);

    auto archive = read_callers_file(request_.archive_path, "archive", config_.limits.archive_bytes);
    if (!archive) return std::unexpected(archive.error());
    auto signature = read_callers_file(request_.signature_path, "signature", kMaxSignatureBytes);
    if (!signature) return std::unexpected(signature.error());
    // A view into archive, which must outlive it. The same bytes in memory are verified and later
    // unpacked, so a change the caller makes to the file after the read has no effect.
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(archive->data()),
                                              archive->size());
    minisign::ReleaseCheck check;
    check.archive = bytes;
    check.signature_base64 = *signature;
    check.pubkey_base64 = config_.pubkey;
    check.announced_version = request_.version;
    check.require_signed_version = config_.require_signed_version;
    auto verified = minisign::verify_signed_release(check);
    if (!verified) return std::unexpected(verified.error());

    // Made beside the bundle rather than in a temporary directory: the swap needs one file system,
    // and only root may write to this parent.
    auto backup = make_private_dir(parent_.get(), parts_.parent, kBackupPrefix);
    if (!backup) return std::unexpected(backup.error());
    backup_ = std::move(*backup);
    auto staging = make_private_dir(parent_.get(), parts_.parent, kStagingPrefix);
    if (!staging) return std::unexpected(staging.error());
    staging_ = std::move(*staging);

    ExtractOptions options;
    options.max_unpacked_bytes = config_.limits.unpacked_bytes();
    options.max_entries = config_.limits.entries;
    // An entry writable by group or others would let users besides root change the installed
    // program; 0775 in the archive becomes 0755.
    options.strip_bits = S_IWGRP | S_IWOTH;
    options.owner = bundle_st.st_uid;
    options.group = bundle_st.st_gid;
    options.shown_root = staging_.path;
    if (auto ok = extract_release(bytes, staging_.fd.get(), options); !ok) return ok;
    // The version the marker will name is the signature's or the archive's own, never only the
    // caller's: finish_staged_bundle refuses a release that names it in neither.
    StagedBundle staged{config_.identifier, request_.version, verified->signed_version.has_value(),
                        bundle_st.st_uid,   bundle_st.st_gid, static_cast<mode_t>(bundle_st.st_mode & 0755)};
    // The mode handed over is the old bundle's without its special bits: 02755 & 0755 gives 0755,
    // and 0700 stays 0700.
    if (auto ok = finish_staged_bundle(staging_.fd.get(), staging_.path, staged); !ok) return ok;
    if (const int err = ops_.sync_filesystem(staging_.fd.get()); err != 0) {
      return fail(io_message("flush", staging_.path, err));
    }

    // The bundle at the name must still be the one checked above (only root could change it).
    struct stat now{};
    // Device and inode together identify a directory. If another helper swapped the bundle after
    // it was opened above but before the lock was taken, a different inode shows up here. The
    // descriptor stays open until the comparison is done, so the old inode number cannot be
    // reused.
    if (::fstatat(parent_.get(), parts_.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        now.st_dev != bundle_st.st_dev || now.st_ino != bundle_st.st_ino) {
      return fail(request_.bundle + " changed while the update was prepared");
    }
    bundle.reset();
    const ReplacePlan plan{parent_.get(),
                           parts_.name,
                           request_.bundle,
                           parent_.get(),
                           staging_.name,
                           backup_.fd.get(),
                           backup_.path + "/" + kBackupName};
    // With ask_for_rights false a permission error is a plain failure, as the helper has no
    // further rights to ask for. The parent is the one recovery place.
    auto replaced =
        replace_bundle(plan, ops_, ReplaceOptions{false, {{parent_.get(), parts_.parent}}}, keep_backup_);
    if (!replaced) {
      // The path is cut out of the message so that the report can carry it by itself: kLeftAt
      // followed by "/opt/App (previous version)" leaves "/opt/App (previous version)" in
      // left_at_.
      if (replaced.error().message.starts_with(kLeftAt))
        left_at_ = replaced.error().message.substr(std::string(kLeftAt).size());
      return std::unexpected(replaced.error());
    }
    ops_.touch(parent_.get(), parts_.name);
    return {};
  }

  const std::optional<std::string>& left_at() const { return left_at_; }

 private:
  // A file the caller names is opened with the caller's rights alone, so the helper reaches
  // nothing they could not (no FIFO or device of root's is opened, no name in a directory closed
  // to them is looked up as root), and is taken only as a regular file of theirs within `limit`.
  // Every refusal has the same words, so an answer tells nothing about what lies where.
  Result<std::string> read_callers_file(const std::string& path, const char* what, std::uint64_t limit) {
    const std::string refused =
        std::string("the ") + what + " " + path +
        " is not a regular file of the user who asked that they may read, of at most " + size_text(limit);
    // The errno is dropped, since ENOENT and EACCES would tell the caller different things.
    UniqueFd fd(ops_.open_as_user(request_.asked_by, request_.asked_by_group, path));
    if (!fd) return fail(refused);
    return read_owned_file(fd.get(), request_.asked_by, limit, refused, path);
  }

  const RootInstallRequest& request_;
  const RootInstallConfig& config_;
  InstallOps& ops_;
  PathParts parts_;
  UniqueFd parent_;
  PrivateDir backup_, staging_;
  bool keep_backup_ = false;
  std::optional<std::string> left_at_;
};

}  // namespace

HelperReport run_root_install(const RootInstallRequest& request, const RootInstallConfig& config,
                              InstallOps& ops) {
  HelperReport report;
  // An allocation failure during the installation still yields a report. Leaving the block
  // destroys the installation, so its cleanup has run before the report is returned.
  try {
    RootInstallation installation(request, config, ops);
    auto done = installation.run();
    report.swapped = done.has_value();
    if (!done) {
      report.reason = done.error().message;
      report.left_at = installation.left_at();
      if (report.left_at) report.reason.clear();
    }
  } catch (const std::bad_alloc&) {
    report.reason = "not enough memory to install the update";
  }
  return report;
}

}  // namespace qorva::update
