#pragma once
// Puts a verified release in place of the installed bundle.
//
// A bundle that belongs to the user running the shell is replaced by the shell itself: a work
// directory on the bundle's device (the temporary directory, else the bundle's parent), the
// backup and staging directories in it, the archive unpacked into staging, its marker and mode
// set and the tree flushed to disk, then the exchange (or two renames) of replace.h. A bundle
// that belongs to someone else (root, typically), or whose replacement is refused for want of
// rights, is replaced by the bundle's swap helper with administrator rights: the shell checks
// that nobody but root can change the helper's path, leaves the archive and its signature as
// files in a private directory of its own, and runs the helper through the authoriser; the
// helper verifies and unpacks those bytes itself (see root_install.h). The private directories
// are removed when the installation ends.
//
// Thread rules: runs on the update flow's thread (in the update process) and blocks it for the
// whole installation, including while the shell has an authentication dialog open.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/base/result.h"
#include "src/update/authoriser.h"
#include "src/update/install_ops.h"
#include "src/update/update_limits.h"

namespace qorva::update {

inline constexpr const char* kSwapHelperName = "qorva-studio-swap";

struct InstallRequest {
  std::string bundle;                     // absolute, resolved when the process started
  std::span<const std::uint8_t> archive;  // verified
  std::string signature;                  // the manifest's signature text, for the helper
  std::string version;                    // the announced version
  // The version the verified signature names, if it names one. The installed version must come
  // from signed bytes: this, or the bundle marker inside the (signed) archive.
  std::optional<std::string> signed_version;
  std::string identifier;  // this program's
  UpdateLimits limits;
};

struct InstallEnv {
  InstallOps* ops = nullptr;  // required
  // Runs a program with administrator rights and waits for it; unset: there is no privileged path.
  std::function<AuthorisedRun(const std::string& program, const std::vector<std::string>& args)>
      run_authorised;
  std::string swap_helper;                             // empty: <bundle>/qorva-studio-swap
  std::optional<std::string> temp_dir;                 // unset: TMPDIR, else /tmp
  std::optional<std::optional<std::string>> home_dir;  // unset: HOME, else the account database
};

Result<void> install_bundle(const InstallRequest& request, const InstallEnv& env);

}  // namespace qorva::update
