#pragma once
// UpdateTask: the background update of one process run, started by the setup hook.
//
// The flow itself runs in the update process, a program of the bundle that the task starts and
// talks to (update_session.h); the task writes the one "[update]" line for it, also when it
// crashed, and runs the privileged replacement it asks for.
//
// Thread rules: start_update_task() is called on the main thread and returns at once; a detached
// worker thread that nothing waits for starts the update process and waits for it. The worker
// begins once the event loop runs (it posts an empty task to the main thread and waits for it),
// so starting the process never competes with building the window. When the shell's process
// ends (the window was closed) the worker ends with it, and the update process with them,
// wherever it is. Besides that first empty task, the only thing it hands to the main thread is
// the start of the privileged replacement, through AppHandle::run_on_main_thread.

#include "lib/base/result.h"
#include "src/shell/app_handle.h"
#include "src/update/authoriser.h"
#include "src/update/bundle_path.h"
#include "src/update/update_task_ops.h"

namespace qorva::update {

// What the composition root hands the task: the platform's operations, which live as long as
// the process, and the bundle found when the process started.
struct UpdatePlatform {
  Authoriser* authoriser = nullptr;
  UpdateTaskOps* task_ops = nullptr;  // required
  Result<BundleLocation> bundle = fail("the bundle was not located");
};

// Writes nothing on success or when there is no update, and one "[update] <message>" line on
// standard error on failure. No retry, no restart.
void start_update_task(shell::AppHandle app, UpdatePlatform platform);

}  // namespace qorva::update
