#pragma once
// What the update task needs from the platform for itself: a background priority for its
// worker, and a way to load the very module file it opened and checked. The platform layer
// implements it (src/platform/); the composition root hands it in with the other operations.
//
// Thread rules: called on the update task's worker; implementations keep no state of their own
// and may be shared.

#include <string>

namespace qorva::update {

class UpdateTaskOps {
 public:
  virtual ~UpdateTaskOps() = default;

  // Lowers the calling thread's scheduling priority, and that thread's alone, so that it yields
  // the processor to the window and the page; the outcome is not needed.
  virtual void lower_thread_priority() = 0;
  // An absolute path under which the dynamic loader opens the file open as `fd` itself, whatever
  // its name in the bundle names by the time it loads.
  virtual std::string loadable_path(int fd) = 0;
};

}  // namespace qorva::update
