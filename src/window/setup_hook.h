#pragma once
// The setup hook: runs once on the main thread when the event loop is ready. It starts the
// update task, chooses and reports the launch address, parses it and opens MainWindow.

#include <functional>

#include "src/diagnostics/process_start.h"
#include "src/shell/app_builder.h"

namespace qorva::window {

// Starts the background update task with a copy of the handle and returns at once.
using UpdateTaskStarter = std::function<void(shell::AppHandle)>;

shell::SetupHook make_setup_hook(diagnostics::ProcessStart start, UpdateTaskStarter start_update_task);

}  // namespace qorva::window
