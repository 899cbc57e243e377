#pragma once
// The update process: the program the shell starts from its bundle to check, download, verify
// and install a release, so that nothing the network sends is ever parsed in the shell's own
// process and the libraries that do it never load there.
//
// Its life: read the request from the shell; make sure the shell that sent it is still its
// parent; make its private work directory in the temporary directory (after clearing the
// leftovers of killed runs there); tell the shell that directory; confine itself to writing
// that directory and the bundle's parent; run the update flow; report its end. The privileged
// replacement goes back to the shell, which runs the swap helper through its authoriser and
// sends back how the run ended.
//
// Thread rules: single-threaded; runs on the process's main thread and blocks it throughout.

#include <functional>
#include <string>

#include "lib/base/result.h"
#include "src/update/install_ops.h"

namespace qorva::update {

struct UpdateProcessPlatform {
  InstallOps* ops = nullptr;  // required
  // Restricts the process to writing below `work_dir` and `bundle_parent`, and to reading what
  // the flow needs. Succeeds without restricting anything where the system offers no way to.
  std::function<Result<void>(const std::string& work_dir, const std::string& bundle_parent)> confine;
};

// The whole run on the channel `channel` (see update_channel.h). Returns the process's exit
// status: 0 once "done" was sent, whatever the flow's outcome.
int run_update_process(int channel, const UpdateProcessPlatform& platform);

}  // namespace qorva::update
