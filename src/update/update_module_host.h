#pragma once
// The shell's side of the update module: loads qorva-studio-update.so from the directory of the
// running executable (never through a library search path) and runs the update flow in it.
//
// Thread rules: called on the update task's worker thread, which it blocks for the whole flow.
// The module stays loaded until the process ends: a task it posted to the main thread may still
// be pending when the flow returns.

#include <functional>
#include <string>

#include "lib/base/result.h"
#include "src/update/updater_settings.h"

namespace qorva::update {

// Posts a task to the main thread, never running it inline; a task that can no longer run is
// destroyed without running.
using PostToMain = std::function<void(std::function<void()>)>;

// The module file beside `executable`.
std::string update_module_path(const std::string& executable);

// Loads the module at `module_path` and runs the flow; the flow's own error, or one saying why
// the module could not be used.
Result<void> run_update_module(const std::string& module_path, const UpdaterSettings& settings,
                               const std::string& current_version, const std::string& executable,
                               PostToMain post);

}  // namespace qorva::update
