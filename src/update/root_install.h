#pragma once
// The swap helper's work, run as root through the authoriser by an installer that lacks the
// rights. It trusts nothing the asking user could have changed: it walks to the bundle from "/"
// by directory descriptors without following links, requiring every level to be changeable by
// root alone; it opens the archive and the signature with the asking user's rights and reads
// them once into memory (regular files of that user, within the size limits), verifies them with
// the public key compiled into the helper, and unpacks those same bytes into work directories of
// its own beside the bundle, every entry given the bundle's owner and group and no group or other
// write bits. The version it installs is the one the signature or the archive's marker names (the
// caller's must equal it). It then replaces the bundle as the installer does (exchange, then two
// renames with a rename back, then recovery beside the bundle) and removes its work directories
// whatever happens, except a backup that had to keep the previous bundle.

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "src/update/helper_report.h"
#include "src/update/install_ops.h"
#include "src/update/update_limits.h"

namespace qorva::update {

struct RootInstallRequest {
  std::string bundle;        // must be the helper's own directory
  std::string archive_path;  // files left by the asking user
  std::string signature_path;
  std::string version;       // announced by the feed
  uid_t asked_by = 0;        // the user the authoriser says asked
  gid_t asked_by_group = 0;  // that user's primary group
  std::string helper_dir;    // the directory of the running helper, resolved
  std::string helper_name;   // the running helper's file name in it
};

// Compiled into each helper from the settings source it ships with.
struct RootInstallConfig {
  std::string identifier;
  std::string pubkey;  // base64 of the minisign public-key file
  bool require_signed_version = false;
  // The version rule of the shell: only a newer release than the bundle's marker names, or,
  // with downgrades allowed, any other one.
  bool allow_downgrades = false;
  UpdateLimits limits;
};

HelperReport run_root_install(const RootInstallRequest& request, const RootInstallConfig& config,
                              InstallOps& ops);

}  // namespace qorva::update
