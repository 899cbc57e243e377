#pragma once
// Starts the system URL opener (xdg-open, found on PATH) with one argument, no shell. The child
// inherits the standard streams, the environment (less the shell's own variables, see
// child_environment.h) and the working directory. Finished openers
// are reaped by a waiting thread each, so none lingers; the caller never waits.

#include <string>

#include "lib/base/result.h"
#include "src/commands/url_opener.h"

namespace qorva::platform {

// Failures: "nul byte found in provided data", or "<strerror text> (os error <code>)".
Result<void> spawn_detached(const std::string& program, const std::string& argument);

class XdgUrlOpener final : public commands::UrlOpener {
 public:
  Result<void> open(const std::string& url) override { return spawn_detached("xdg-open", url); }
};

}  // namespace qorva::platform
