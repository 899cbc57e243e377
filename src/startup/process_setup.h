#pragma once
// What runs before the program's own first step: closed standard streams are reopened on the
// null device (so later writes cannot land in a file opened on fd 0-2), SIGPIPE is ignored (a
// reader that goes away must not end the shell), and the main thread is named "main".

namespace qorva::startup {

void prepare_process();

}  // namespace qorva::startup
