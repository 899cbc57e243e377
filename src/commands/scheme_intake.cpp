/*
 * Turns a request on the private scheme into a command call or an immediate response, and a
 * command reply into a response. scheme_head judges the method and has build_head gather a POST's
 * headers; an error there is answered as plain text with status 500. The caller checks the key in
 * the resulting head, then passes head and body to scheme_call, which picks the body's form from
 * the content type. No state is kept between calls.
 */
#include "src/commands/scheme_intake.h"

#include <charconv>

#include "lib/base/ascii.h"
#include "lib/base/utf8.h"
#include "lib/web/url/url.h"
#include "src/commands/json_text.h"
#include "src/commands/quick_json.h"
#include "src/commands/wire.h"

namespace qorva::commands {
namespace {

// A header value counts as text when it holds only visible ASCII, spaces and tabs.
bool is_text(std::string_view value) {
  for (char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return false;
  }
  return true;
}

// The pointer refers into `headers`, so that list must stay unchanged while the result is in use.
// An empty value passes.
Result<const std::string*> required_text(const shell::HeaderList& headers, std::string_view name) {
  const std::string* value = find_header(headers, name);
  if (value == nullptr) return fail("missing " + std::string(name) + " header");
  if (!is_text(*value)) return fail(std::string(name) + " header value must be a string");
  return value;
}

Result<std::uint32_t> required_id(const shell::HeaderList& headers, std::string_view name) {
  auto text = required_text(headers, name);
  if (!text) return std::unexpected(text.error());
  std::uint32_t id = 0;
  const char* first = (*text)->data();
  const char* last = first + (*text)->size();
  auto [end, ec] = std::from_chars(first, last, id);
  // from_chars takes no sign or leading space for an unsigned type and reports overflow, and `end`
  // must reach the last character: "42" gives 42, while "+1", "12a" and "4294967296" fail.
  if (first == last || ec != std::errc{} || end != last) {
    return fail(std::string(name) + " header value must be a numeric string");
  }
  return id;
}

// The path of "qorva-ipc://localhost/<path>", cut before any query or fragment.
std::string_view path_of(std::string_view uri) {
  auto scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos) return {};
  auto rest = uri.substr(scheme_end + 3);
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return {};
  rest = rest.substr(slash);
  return rest.substr(0, rest.find_first_of("?#"));
}

Result<SchemeCallHead> build_head(shell::SchemeRequest& request) {
  SchemeCallHead head;
  std::string_view path = path_of(request.uri);
  if (path.starts_with('/')) path.remove_prefix(1);
  // Decoding follows the cut, so an escaped "?" stays in the command: "a%3Fb" becomes "a?b". An
  // empty path gives an empty command.
  head.command = percent_decode_lossy(path);

  auto callback = required_id(request.headers, wire::kCallbackHeader);
  if (!callback) return std::unexpected(callback.error());
  auto error = required_id(request.headers, wire::kErrorHeader);
  if (!error) return std::unexpected(error.error());
  auto origin = required_text(request.headers, "Origin");
  if (!origin) return std::unexpected(origin.error());
  auto key = required_text(request.headers, wire::kKeyHeader);
  if (!key) return std::unexpected(key.error());
  auto caller = web::parse_url(**origin);
  if (!caller) return fail("Origin header is not a valid URL");

  head.callback_id = *callback;
  head.error_id = *error;
  head.caller_url = std::move(*caller);
  head.bridge_key = **key;
  if (const std::string* type = find_header(request.headers, "Content-Type")) {
    head.content_type = *type;
  }
  // Moved last, because the lookups above search this list and `origin` and `key` point into it.
  // An earlier failure leaves the request's headers in place.
  head.headers = std::move(request.headers);
  return head;
}

}  // namespace

const std::string* find_header(const shell::HeaderList& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (ascii_iequals(n, name)) return &v;
  }
  return nullptr;
}

void add_cors_headers(shell::HeaderList& headers) {
  headers.emplace_back("Access-Control-Allow-Origin", "*");
  // Cross-origin script can read a custom response header only if it is exposed, and this one
  // tells ok from error.
  headers.emplace_back("Access-Control-Expose-Headers", std::string(wire::kResultHeader));
}

shell::SchemeResponse text_response(int status, std::string_view text) {
  shell::SchemeResponse r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "text/plain");
  add_cors_headers(r.headers);
  r.body.assign(text.begin(), text.end());
  return r;
}

SchemeHead scheme_head(shell::SchemeRequest& request) {
  // A CORS preflight does not carry the values of the custom headers, so it is answered before
  // build_head would demand them.
  if (request.method == "OPTIONS") {
    shell::SchemeResponse r;
    r.status = 200;
    r.headers.emplace_back("Access-Control-Allow-Headers", "*");
    add_cors_headers(r.headers);
    return r;
  }
  if (request.method != "POST") return text_response(405, "only POST and OPTIONS are allowed");
  auto head = build_head(request);
  if (!head) return text_response(500, head.error().message);
  return std::move(*head);
}

CommandBody json_body(ByteBuffer text) {
  // {"data":"abc"} keeps the buffer and two views into it; {"data": "abc"}, with a space, is
  // declined, and `text`, not yet moved, goes to read_json.
  if (auto member = quick_string_member(text.text())) {
    // The views stay valid: moving the buffer keeps its block.
    return StringMemberBody{std::make_shared<const ByteBuffer>(std::move(text)), member->name, member->value};
  }
  return read_json(text.text());
}

SchemeCall scheme_call(SchemeCallHead head, const shell::SchemeBody& body) {
  CommandRequest call;
  // The whole value is compared, so "application/json; charset=utf-8" gets the "not implemented"
  // answer and its body stays unread.
  if (!head.content_type || *head.content_type == "application/octet-stream") {
    call.body = body.read().to_vector();
  } else if (*head.content_type == "application/json") {
    try {
      call.body = json_body(body.read());
    } catch (const nlohmann::json::exception& e) {
      return text_response(500, e.what());
    }
  } else {
    return text_response(500, "content type " + *head.content_type + " is not implemented");
  }
  call.command = std::move(head.command);
  call.callback_id = head.callback_id;
  call.error_id = head.error_id;
  call.caller_url = std::move(head.caller_url);
  call.bridge_key = std::move(head.bridge_key);
  call.headers = std::move(head.headers);
  return call;
}

shell::SchemeResponse scheme_reply(const CommandReply& reply) {
  shell::SchemeResponse r;
  r.status = 200;
  const bool ok = reply.kind != CommandReply::Kind::Failure;
  r.headers.emplace_back(std::string(wire::kResultHeader), ok ? "ok" : "error");
  // A failure is labelled JSON too, because its body is the text json_text renders.
  r.headers.emplace_back("Content-Type", reply.kind == CommandReply::Kind::Binary ? "application/octet-stream"
                                                                                  : "application/json");
  add_cors_headers(r.headers);
  switch (reply.kind) {
    case CommandReply::Kind::Json: r.body.assign(reply.json.begin(), reply.json.end()); break;
    case CommandReply::Kind::Binary: r.body = reply.bytes; break;
    case CommandReply::Kind::Failure: {
      const std::string text = json_text(reply.failure);
      r.body.assign(text.begin(), text.end());
      break;
    }
  }
  return r;
}

}  // namespace qorva::commands
