#pragma once
// Intake of the scheme transport: a POST to qorva-ipc://localhost/<command> becomes a
// CommandRequest, or is answered at once (OPTIONS, other methods, malformed calls). Pure
// functions over the transport-neutral request; no platform code.
//
// Intake runs in two steps so that the bridge key is checked before the body is touched: the
// head comes from the method, the address and the headers alone; the body is read (and parsed)
// only for a call whose key was accepted.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "src/commands/command_request.h"
#include "src/shell/web_view.h"

namespace qorva::commands {

// A POST whose required headers are all present and well formed.
struct SchemeCallHead {
  std::string command;  // the path, percent-decoded, invalid UTF-8 replaced
  std::uint32_t callback_id = 0;
  std::uint32_t error_id = 0;
  web::Url caller_url;  // the Origin header, parsed
  std::string bridge_key;
  std::optional<std::string> content_type;
  HeaderList headers;
};

// Either the answer to send right away, or the head of a call.
using SchemeHead = std::variant<shell::SchemeResponse, SchemeCallHead>;
// A call's head takes the request's headers over; the request keeps its body.
SchemeHead scheme_head(shell::SchemeRequest& request);

// The call with its body as Content-Type says (absent or octet-stream: bytes; JSON: the parsed
// value), or the answer for a type the bridge does not take or a body that does not parse. The
// body is read only for the two types taken. The request's labels, origin kind, grants and reply
// channel are left for the caller to fill in.
using SchemeCall = std::variant<shell::SchemeResponse, CommandRequest>;
SchemeCall scheme_call(SchemeCallHead head, const shell::SchemeBody& body);

// A JSON body as a call holds it: an object of one plain string member kept as its own text,
// any other text parsed (quick_json.h). Throws nlohmann::json::exception where parsing does.
CommandBody json_body(ByteBuffer text);

// The scheme transport's form of a command reply: status 200 and the result-kind header.
shell::SchemeResponse scheme_reply(const CommandReply& reply);

// Status `status`, "text/plain" and `text`, with the CORS headers.
shell::SchemeResponse text_response(int status, std::string_view text);

// The headers every response on the private scheme carries, so any origin can read it.
void add_cors_headers(shell::HeaderList& headers);

// First header named `name`, compared ASCII case-insensitively; null when absent.
const std::string* find_header(const shell::HeaderList& headers, std::string_view name);

}  // namespace qorva::commands
