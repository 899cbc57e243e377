#pragma once
// The privileged replacement as the shell asks for it: the swap helper of the installed bundle,
// run through the authoriser with plain arguments (no shell), started on the main thread while
// the installer's worker waits, and its outcome turned into the installer's result.

#include <functional>
#include <string>
#include <vector>

#include "lib/base/result.h"
#include "src/update/authoriser.h"

namespace qorva::update {

inline constexpr const char* kPrivilegedFailed = "Failed to move the new app into place";

// Posts a task to the main thread; false when it cannot be posted.
using MainThreadPost = std::function<bool(std::function<void()>)>;

// Starts `program args...` through `authoriser` on the main thread and waits for it on the
// calling worker thread. Must not be called on the main thread.
AuthorisedRun run_authorised(Authoriser& authoriser, const MainThreadPost& post, const std::string& program,
                             const std::vector<std::string>& args);

// Success when the helper reported the new bundle in place; otherwise the message: exactly
// "Failed to move the new app into place" when the user dismissed the dialog, that text with
// the cause after a colon for every other failure (rights not granted or no agent, no way to
// ask, the helper's own reason), or the recovery message when the helper had to move the
// previous bundle away.
Result<void> privileged_outcome(const AuthorisedRun& run);

}  // namespace qorva::update
