#pragma once
// Starts the system URL opener (xdg-open, found on PATH) with one argument, no shell. The child
// inherits the standard streams, the environment and the working directory. Finished openers
// are reaped by a waiting thread each, so none lingers; the caller never waits.

#include <string>

#include "lib/base/result.h"

namespace qorva::platform {

// Failures: "nul byte found in provided data", or "<strerror text> (os error <code>)".
Result<void> spawn_detached(const std::string& program, const std::string& argument);

inline Result<void> open_url(const std::string& url) { return spawn_detached("xdg-open", url); }

}  // namespace qorva::platform
