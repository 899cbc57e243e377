#pragma once
// Intake of the message transport: the text the page bridge posts on the script-message
// channel becomes a CommandRequest, or a failure text for a console error in the page.
//
// WebKitGTK's script-message channel does not say which frame posted a message, so the caller
// URL is the web view's current address. The page bridge (which holds the bridge key) is
// injected into the top frame only; a sub-frame can post to the channel but cannot know the key,
// so its calls are dropped by the key check.

#include <string_view>

#include "lib/base/result.h"
#include "src/commands/command_request.h"

namespace qorva::commands {

// Message fields: {"cmd": text, "callback": u32, "error": u32, "payload": any JSON,
// "options": {"headers": {name: text}, "schemeBlocked": bool}, "key": text}.
Result<CommandRequest> message_intake(std::string_view text, std::string_view current_uri);

// The script that settles a message-transport call in the page: the reply written as a JSON
// literal that is safe inside script (U+2028, U+2029 and "</" escaped).
std::string message_reply_script(std::uint32_t callback_id, std::uint32_t error_id,
                                 const CommandReply& reply);

// A console.error call in the page with `text` as a JSON string.
std::string console_error_script(std::string_view text);

// `json` made safe to splice into script source.
std::string script_safe_json(std::string json);

}  // namespace qorva::commands
