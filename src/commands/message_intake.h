#pragma once
// Intake of the message transport: the text the page bridge posts on the script-message
// channel becomes a CommandRequest, or a failure text for a console error in the page.
//
// The channel is registered for the bridge's own script world, which only the top frame's
// bridge script runs in: no page script and no frame can post to it. WebKit does not say which
// document posted a message, so the message itself carries it: the bridge reads the address of
// the document it runs in when the call is made and writes it into the envelope below, ahead of
// anything of the page's. That address, not the web view's current one (which moves to a
// navigation's target as soon as the load starts), is the caller URL.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lib/base/result.h"
#include "src/commands/command_request.h"

namespace qorva::commands {

// The message the bridge's world posts, in exactly this shape and order, without white space:
//   {"key":"<key>","url":<JSON string>,"callback":<u32>,"error":<u32>,"call":<call>}
// Everything before <call> is written by the bridge's world from its own values; <call> is the
// page's call as the page's half wrote it, a JSON object {"cmd": text, "payload": any JSON,
// "options": {"headers": {name: text}, "schemeBlocked": bool}}, followed only by the closing
// brace that ends the message. The envelope is read by position, never by member name, so no
// text inside <call> can stand for the key, the caller's address or the ids; <call> itself must
// be one JSON value that ends exactly where the message's last byte begins.
struct MessageEnvelope {
  std::string_view key;
  std::string url;
  std::uint32_t callback_id = 0;
  std::uint32_t error_id = 0;
  std::string_view call;  // the page's text, a view into the message
};

// The envelope of `text`, or the failure for any other shape. Reads nothing of <call>.
Result<MessageEnvelope> message_envelope(std::string_view text);

// The call of an envelope whose key was accepted. With an `owner` that keeps the message alive,
// a payload that is an object of one plain string member is kept as views into it
// (StringMemberBody) instead of being copied out of it.
Result<CommandRequest> message_intake(const MessageEnvelope& envelope,
                                      std::shared_ptr<const void> owner = {});

// Both steps at once (tests, tools).
Result<CommandRequest> message_intake(std::string_view text, std::shared_ptr<const void> owner = {});

// The script that settles a message-transport call in the page: the reply written as a JSON
// literal that is safe inside script (U+2028, U+2029 and "</" escaped).
std::string message_reply_script(std::uint32_t callback_id, std::uint32_t error_id,
                                 const CommandReply& reply);

// A console.error call in the page with `text` as a JSON string.
std::string console_error_script(std::string_view text);

// `json` made safe to splice into script source.
std::string script_safe_json(std::string json);

}  // namespace qorva::commands
