#pragma once
// Intake of the scheme transport: a POST to qorva-ipc://localhost/<command> becomes a
// CommandRequest, or is answered at once (OPTIONS, other methods, malformed calls). Pure
// functions over the transport-neutral request; no platform code.

#include <variant>

#include "src/commands/command_request.h"
#include "src/shell/web_view.h"

namespace qorva::commands {

// Either the answer to send right away, or the call to hand to the bridge. The request's
// labels, origin kind, grants and reply channel are left for the caller to fill in.
using SchemeIntake = std::variant<shell::SchemeResponse, CommandRequest>;

SchemeIntake scheme_intake(const shell::SchemeRequest& request, bool web_view_alive);

// The scheme transport's form of a command reply: status 200 and the result-kind header.
shell::SchemeResponse scheme_reply(const CommandReply& reply);

// The headers every response on the private scheme carries, so any origin can read it.
void add_cors_headers(shell::HeaderList& headers);

// First header named `name`, compared ASCII case-insensitively; null when absent.
const std::string* find_header(const shell::HeaderList& headers, std::string_view name);

}  // namespace qorva::commands
