#pragma once
// Puts a verified release in place of the installed bundle.
//
// Steps: check the bundle, choose a work directory on the bundle's device, make the backup and
// staging directories, unpack into staging, flush it to disk, then exchange staging and bundle
// atomically; where the file system lacks the exchange, two renames with a rename back; where
// the user lacks the rights, the privileged command. A replacement that fails half-way moves
// the previous bundle to a recovery place that the error names. The private directories are
// removed when the installation ends.
//
// Thread rules: runs on the update worker thread and blocks it for the whole installation,
// including while an authentication dialog is open on the main thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "lib/base/result.h"
#include "src/platform/linux/install_ops.h"

namespace qorva::update {

struct InstallEnv {
  platform::InstallOps* ops = nullptr;  // null: the real operations
  // Runs the privileged shell command and returns its exit status; an error when it could not
  // be run at all. Unset: the privileged path fails.
  std::function<Result<int>(const std::string& command)> run_privileged;
  std::string swap_helper;                   // the bundled exchange helper, as run by the superuser
  std::optional<std::string> temp_dir;       // unset: TMPDIR, else /tmp
  std::optional<std::optional<std::string>> home_dir;  // unset: HOME, else the account database
};

inline constexpr const char* kPrivilegedFailed = "Failed to move the new app into place";

// The name a previous bundle is moved to when replacement fails: "<stem> (previous version)"
// plus the bundle's extension, if any.
std::string recovery_name(const std::string& bundle);

Result<void> install_bundle(const std::string& bundle, std::span<const std::uint8_t> archive, const InstallEnv& env);

}  // namespace qorva::update
