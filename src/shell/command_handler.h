#pragma once
// The command handler the program registers with the shell: it receives every page call that is
// not addressed to a plugin and answers handled (it owes exactly one reply) or declined.
// The request type belongs to the command bridge (src/commands/).

#include <functional>

namespace qorva::commands {
struct CommandRequest;
}

namespace qorva::shell {

using CommandHandler = std::function<bool(commands::CommandRequest&)>;

}  // namespace qorva::shell
