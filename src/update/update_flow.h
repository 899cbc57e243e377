#pragma once
// The update flow of one process run: make sure the program runs from an installed bundle that
// updates itself, take the bundle's update lock, clear earlier leftovers, then check, download
// with verification, and install. Portable of the shell: the update task feeds it the
// application's settings and the platform's operations, and reports its outcome.

#include <string>

#include "lib/base/result.h"
#include "lib/semver/semver.h"
#include "src/update/bundle_path.h"
#include "src/update/install.h"
#include "src/update/updater_settings.h"

namespace qorva::update {

inline constexpr const char* kNotABundle = "the program is not running from an installed bundle: ";

struct FlowInputs {
  UpdaterSettings settings;
  semver::Version current_version;
  std::string identifier;          // this program's, as bundle markers name it
  Result<BundleLocation> bundle;   // found when the process started
  InstallEnv install;
};

// The bounds the settings choose.
UpdateLimits limits_of(const UpdaterSettings& settings);

// Success also covers "no update" and every case that ends without a word: a bundle the system
// package manager owns, another shell of the same bundle updating it, or a bundle already
// replaced since this process started. The error's message is the one the "[update]" line shows.
Result<void> run_update_flow(const FlowInputs& inputs);

}  // namespace qorva::update
