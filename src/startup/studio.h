#pragma once
// The program: start-up in its fixed order, the event loop, and the end of the process.
// Never returns: the process ends with _exit (0 at a normal end, 101 after a fatal start-up
// error) so that no static destructor runs while the update task's worker may still be busy.

namespace qorva::startup {

[[noreturn]] void run_studio();

}  // namespace qorva::startup
