#pragma once
// The shell command of the privileged replacement and its hand-off to the main thread.
//
// The command runs as the superuser: it asks the bundled swap helper to exchange the staged
// bundle with the installed one and, when the exchange is not supported, falls back to two
// moves with a move back on failure. Every path is quoted for the shell.

#include <functional>
#include <string>

#include "lib/base/result.h"
#include "src/platform/linux/authoriser.h"

namespace qorva::update {

// Wraps a text in single quotes, each inner single quote written as '\''.
std::string shell_quote(const std::string& text);

// True when the superuser may run `helper`: a regular file in a directory, both owned by root and
// writable by nobody else, so that no process of the user can swap it for other code while the
// administrator is asked.
bool safe_for_superuser(const std::string& helper);

// case "$(helper staging bundle 2>/dev/null)" in swapped) ...;; failed) ...;; *) exit 1;; esac
// The moves use `mv -fT`, so a destination that is, or was made into, a directory or a link to
// one is replaced rather than entered.
std::string privileged_swap_command(const std::string& helper, const std::string& staging,
                                    const std::string& bundle, const std::string& backup);

// Posts a task to the main thread; false when it cannot be posted.
using MainThreadPost = std::function<bool(std::function<void()>)>;

// Starts `command` through `authoriser` on the main thread and waits, on the calling worker
// thread, for it to end; returns its exit status. Must not be called on the main thread.
Result<int> run_privileged(const std::string& command, platform::Authoriser& authoriser, const MainThreadPost& post);

}  // namespace qorva::update
