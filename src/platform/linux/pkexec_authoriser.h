#pragma once
// Administrator rights on Linux: pkexec runs the program as root after polkit's authentication
// agent has asked the user. pkexec(1) exits 126 when the dialog is dismissed and 127 when the
// user is not authorised, authentication fails or no agent is running; any other status is the
// program's own. Its messages and the program's output arrive on one pipe, so nothing of theirs
// reaches the shell's own standard error.

#include <string>

#include "src/update/authoriser.h"

namespace qorva::platform::linux_os {

class PkexecAuthoriser : public update::Authoriser {
 public:
  // `launcher` is pkexec itself, or a stand-in that keeps its exit-status contract (tests).
  explicit PkexecAuthoriser(std::string launcher) : launcher_(std::move(launcher)) {}
  Result<Started> start(const std::string& program, const std::vector<std::string>& args) override;
  update::AuthorisedRun wait(Started started) override;

 private:
  std::string launcher_;
};

// /usr/bin/pkexec.
PkexecAuthoriser& pkexec_authoriser();

}  // namespace qorva::platform::linux_os
