#pragma once
// The system's URL opener that open_external starts: one address as its only argument, no
// shell, not waited for. The platform layer supplies it (src/platform/<os>/) and the start-up
// code hands it to the bridge; tests hand in their own.

#include <string>

#include "lib/base/result.h"

namespace qorva::commands {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // "started", or the failure text open_external replies with.
  virtual Result<void> open(const std::string& url) = 0;
};

}  // namespace qorva::commands
