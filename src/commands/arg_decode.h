#pragma once
// String argument decoding for the shell's own commands: the value of one key of the
// argument object, or the failure text the page receives.

#include <string>
#include <string_view>

#include "lib/base/result.h"
#include "src/commands/command_request.h"

namespace qorva::commands {

// The text of the argument `key` of `command`; the failure is already wrapped as
// "invalid args `<key>` for command `<command>`: <reason>".
Result<std::string> decode_string_arg(const CommandRequest& request, std::string_view command,
                                      std::string_view key);

// decode_string_arg without the copy: a view into the request's body, valid while the request
// is unchanged.
Result<std::string_view> decode_string_view(const CommandRequest& request, std::string_view command,
                                            std::string_view key);

// How a JSON value that is not a string is described in the "invalid type" reason.
std::string describe_json_type(const nlohmann::json& value);

// Shortest decimal form of `value` that reads back as the same double.
std::string shortest_double(double value);

}  // namespace qorva::commands
