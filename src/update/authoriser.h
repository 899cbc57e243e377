#pragma once
// Runs one program with administrator rights once the user has authenticated, as the
// installer needs it from the platform: the program and its arguments as a plain list (no
// shell), its exit status and what it wrote on standard output. The platform layer implements
// it (src/platform/); tests put a stand-in here.
//
// Thread rules: start() is called on the main thread, because the authentication dialog
// belongs to the session of the window; it only starts the process and never blocks. wait() is
// called once per started run on the installer's worker thread and blocks until the run ends.

#include <sys/types.h>

#include <string>
#include <vector>

#include "lib/base/result.h"

namespace qorva::update {

// How asking for administrator rights ended.
enum class Authorisation {
  ran,          // the program ran with the rights; `status` and `output` are its own
  dismissed,    // the user dismissed the authentication dialog
  not_granted,  // authentication failed, the user may not have the rights, or no agent answered
  unavailable,  // there is no way to ask on this system; `detail` says why
};

struct AuthorisedRun {
  Authorisation outcome = Authorisation::unavailable;
  int status = -1;
  std::string output;  // standard output, at most 64 KiB of it
  std::string detail;
};

class Authoriser {
 public:
  struct Started {
    pid_t pid = -1;
    int output = -1;  // read end of the program's standard output; wait() closes it
  };
  virtual ~Authoriser() = default;
  // Starts `program args...`; an error when there is no way to ask (its message says why).
  virtual Result<Started> start(const std::string& program, const std::vector<std::string>& args) = 0;
  virtual AuthorisedRun wait(Started started) = 0;
};

}  // namespace qorva::update
