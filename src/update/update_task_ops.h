#pragma once
// What the update task needs from the platform for itself: starting the update process from
// the program file it opened and checked in the bundle, and waiting for that process to end.
// The platform layer implements it (src/platform/); the composition root hands it in with the
// other operations.
//
// Thread rules: called on the update task's worker; implementations keep no state of their own
// and may be shared.

#include <sys/types.h>

#include <optional>
#include <string>

#include "lib/base/result.h"
#include "src/update/unique_fd.h"

namespace qorva::update {

class UpdateTaskOps {
 public:
  struct Started {
    pid_t pid = -1;
    UniqueFd channel;  // the shell's end of the update channel (update_channel.h)
  };
  virtual ~UpdateTaskOps() = default;

  // Starts the program open as `program` as the update process: the other end of the channel
  // is its only descriptor besides the standard streams (which lead nowhere), and its
  // environment holds only what the update flow reads (temporary and home directories, locale,
  // certificate and proxy settings). The process ends when the calling thread's process does.
  virtual Result<Started> start_update_process(int program) = 0;
  // Waits for the process to end: nullopt when it exited with status 0, else how it ended
  // ("it was killed by signal 11 (Segmentation fault)", say).
  virtual std::optional<std::string> wait_update_process(pid_t pid) = 0;
};

}  // namespace qorva::update
