#pragma once
// The update flow of one process run: set up, check, download with verification, install.
// Portable of the shell: the update task feeds it the application's settings and reports its
// outcome.

#include <string>

#include "lib/base/result.h"
#include "lib/semver/semver.h"
#include "src/update/install.h"
#include "src/update/updater_settings.h"

namespace qorva::update {

struct FlowInputs {
  UpdaterSettings settings;
  semver::Version current_version;
  std::string executable;  // the running executable's path
  InstallEnv install;      // its swap_helper is filled in from the bundle when empty
};

// Success also covers "no update". The error's message is the one the "[update]" line shows.
Result<void> run_update_flow(const FlowInputs& inputs);

}  // namespace qorva::update
