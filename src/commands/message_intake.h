#pragma once
// Intake of the message transport: the text the page bridge posts on the script-message
// channel becomes a CommandRequest, or a failure text for a console error in the page.
//
// The channel is registered for the bridge's own script world, which only the top frame's
// bridge script runs in: no page script and no frame can post to it. WebKit does not say which
// document posted a message, so the message itself carries it: the bridge reads the address of
// the document it runs in when the call is made and writes it last. That address, not the web
// view's current one (which moves to a navigation's target as soon as the load starts), is the
// caller URL.

#include <memory>
#include <optional>
#include <string_view>

#include "lib/base/result.h"
#include "src/commands/command_request.h"

namespace qorva::commands {

// Message fields: {"key": text, "cmd": text, "callback": u32, "error": u32, "payload": any JSON,
// "options": {"headers": {name: text}, "schemeBlocked": bool}, "url": text}.
// With an `owner` that keeps `text` alive, a payload that is an object of one plain string member
// is kept as views into `text` (StringMemberBody) instead of being copied out of it.
Result<CommandRequest> message_intake(std::string_view text, std::shared_ptr<const void> owner = {});

// The key of a message that starts with its "key" member, as the bridge writes it, read without
// parsing the rest; nullopt for any other text (which is then parsed and checked whole).
std::optional<std::string_view> leading_key(std::string_view text);

// The script that settles a message-transport call in the page: the reply written as a JSON
// literal that is safe inside script (U+2028, U+2029 and "</" escaped).
std::string message_reply_script(std::uint32_t callback_id, std::uint32_t error_id,
                                 const CommandReply& reply);

// A console.error call in the page with `text` as a JSON string.
std::string console_error_script(std::string_view text);

// `json` made safe to splice into script source.
std::string script_safe_json(std::string json);

}  // namespace qorva::commands
