#pragma once
// The shell's side of the update module: finds lib/qorva-studio-update.so in the bundle this
// process started from (see bundle_path.h), never through a library search path, loads it and runs the update
// flow in it with the platform's operations behind C callbacks.
//
// Thread rules: called on the update task's worker thread, which it blocks for the whole flow.
// A loaded module stays loaded until the process ends: a task it posted to the main thread may
// still be pending when the flow returns.

#include <functional>
#include <optional>
#include <string>

#include "lib/base/result.h"
#include "src/update/authoriser.h"
#include "src/update/bundle_path.h"
#include "src/update/install_ops.h"
#include "src/update/unique_fd.h"
#include "src/update/updater_settings.h"

namespace qorva::update {

// Posts a task to the main thread, never running it inline; a task that can no longer run is
// destroyed without running.
using PostToMain = std::function<void(std::function<void()>)>;

struct ModuleInputs {
  UpdaterSettings settings;
  std::string current_version;  // as the settings source writes it
  std::string identifier;
  BundleLocation bundle;
  InstallOps* ops = nullptr;         // required
  Authoriser* authoriser = nullptr;  // null: no privileged path
  PostToMain post;
};

// The module file of the bundle found at start, opened through that bundle's directory, which
// must still be the one identified then. nullopt when the directory is gone or is another one by
// now: the bundle was moved or replaced since the process started, where the flow itself ends
// without a word.
Result<std::optional<UniqueFd>> open_bundle_module(const BundleLocation& bundle);

// Loads the module at `module_path` (absolute; for an opened file, the path the platform's
// UpdateTaskOps::loadable_path gives) and runs the flow in it; the flow's own error, or one saying why the
// module could not be used.
Result<void> run_update_module(const std::string& module_path, const ModuleInputs& inputs);

}  // namespace qorva::update
