#pragma once
// The shell's side of the update process: finds the process's program in the bundle this
// process started from (see bundle_path.h), and, once the platform has started it, carries the
// conversation on the update channel (update_channel.h): the request out, the process's work
// directory and its request for the privileged replacement in, and its end.
//
// What the process sends is not trusted as far as the shell's own acts go: the shell runs
// the swap helper of its own bundle, only with that bundle and with files inside the work
// directory the process named before it read anything from the network, and accepts one
// such request per run.
//
// Thread rules: called on the update task's worker thread, which it blocks until the process
// ends; the privileged replacement's start is posted to the main thread.

#include <functional>
#include <optional>
#include <string>

#include "lib/base/result.h"
#include "src/update/authoriser.h"
#include "src/update/privileged_command.h"
#include "src/update/unique_fd.h"
#include "src/update/update_channel.h"
#include "src/update/update_task_ops.h"

namespace qorva::update {

inline constexpr const char* kUpdateProgram = "qorva-studio-update";

// The update process's program file of the bundle found at start, opened through that bundle's
// directory, which must still be the one identified then. nullopt when the directory is gone or
// is another one by now: the bundle was moved or replaced since the process started, where the
// flow itself ends without a word.
Result<std::optional<UniqueFd>> open_update_program(const BundleLocation& bundle);

struct SessionInputs {
  UpdateRequest request;
  Authoriser* authoriser = nullptr;  // null: no privileged path
  MainThreadPost post;
};

// The whole run as the update task makes it: opens the program of `inputs.request.bundle`,
// starts it through `ops`, carries the conversation and waits for the process to end. Success
// also when the bundle was moved or replaced since the start (nothing is started then); the
// flow's error; or why the process could not run or what became of it.
Result<void> run_update_process_of_bundle(const SessionInputs& inputs, UpdateTaskOps& ops);

struct SessionEnd {
  bool said_done = false;  // the process reported its end; `result` is the flow's outcome
  Result<void> result;     // otherwise: an error when the process broke the conversation, success
                           // when it could no longer be reached (it ended)
  std::string work_dir;    // the process's work directory, as it named it; empty if none
};

// The conversation with a started process, until it said "done", closed the channel (it
// ended, or crashed) or broke the conversation (then it is to be stopped).
SessionEnd run_update_session(int channel, const SessionInputs& inputs);

// Removes the ended process's work directory if it is empty: the process may not remove it from
// the temporary directory itself (it may write only inside it). A previous bundle that the
// installer had to leave there keeps it.
void remove_work_dir(const std::string& work_dir);

}  // namespace qorva::update
