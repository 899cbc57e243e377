/*
 * Turns the text of a posted message into a CommandRequest, and turns replies and error texts into
 * script source for the page. Intake parses the envelope, checks its fields one by one and returns
 * the first failure as text; the request is filled from them only after they have passed. In the
 * other direction, values go through the JSON writer and then through script_safe_json() before
 * they are placed in a script.
 */
#include "src/commands/message_intake.h"

#include <limits>

#include "lib/web/url/url.h"
#include "src/commands/json_text.h"
#include "src/commands/quick_json.h"
#include "src/commands/wire.h"

namespace qorva::commands {
namespace {

using nlohmann::json;

// The pointer refers into `object`, so it is good only while that object lives and is not changed.
Result<const json*> field(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end()) return fail(std::string("missing field `") + name + "`");
  return &*it;
}

Result<std::uint32_t> id_field(const json& object, const char* name) {
  auto value = field(object, name);
  if (!value) return std::unexpected(value.error());
  const json& v = **value;
  // A non-negative integer passes whether the parser stored it as signed or unsigned. A number
  // stored as floating point, such as 1.0, is refused.
  if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
    return fail(std::string("invalid type for field `") + name + "`, expected u32");
  }
  const auto n = v.get<std::uint64_t>();
  // 4294967295 passes and 4294967296 is refused here, before the narrowing cast could wrap it to
  // 0.
  if (n > std::numeric_limits<std::uint32_t>::max()) {
    return fail(std::string("invalid value for field `") + name + "`, expected u32");
  }
  return static_cast<std::uint32_t>(n);
}

Result<std::string> text_field(const json& object, const char* name) {
  auto value = field(object, name);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_string()) {
    return fail(std::string("invalid type for field `") + name + "`, expected a string");
  }
  return (*value)->get<std::string>();
}

}  // namespace

std::optional<std::string_view> leading_key(std::string_view text) {
  constexpr std::string_view kStart = R"({"key":")";
  if (!text.starts_with(kStart)) return std::nullopt;
  text.remove_prefix(kStart.size());
  // Whichever comes first decides: a quote ends the key, while a backslash means the raw bytes are
  // not the key's real text, so nullopt is returned. For {"key":"abc","cmd":... the result is abc.
  const auto end = text.find_first_of("\\\"");
  if (end == std::string_view::npos || text[end] != '"') return std::nullopt;
  return text.substr(0, end);
}

Result<CommandRequest> message_intake(std::string_view text, std::shared_ptr<const void> owner) {
  json message;
  std::optional<StringMemberView> kept_payload;
  // Views are kept only when there is an owner to keep the text alive. Without one, or when the
  // quick reader declines, the whole message is parsed into values.
  if (auto quick = owner ? quick_envelope(text, "payload") : std::nullopt) {
    message = std::move(quick->value);
    // This can be empty even after a quick read, when the payload is not an object of one plain
    // string member; the payload is then in `message` as usual.
    kept_payload = quick->kept;
  } else {
    try {
      message = read_json(text);
    } catch (const json::exception& e) {
      return fail(e.what());
    }
  }
  if (!message.is_object()) return fail("invalid type: expected a message object");

  CommandRequest call;
  auto command = text_field(message, "cmd");
  if (!command) return std::unexpected(command.error());
  auto callback = id_field(message, "callback");
  if (!callback) return std::unexpected(callback.error());
  auto error = id_field(message, "error");
  if (!error) return std::unexpected(error.error());
  auto payload = message.find("payload");
  // Only presence is required, since null is a valid payload. A payload kept as views also passes,
  // because the reader leaves a null member under its name.
  if (payload == message.end()) return fail("missing field `payload`");
  auto key = text_field(message, "key");
  if (!key) return std::unexpected(key.error());
  auto url = text_field(message, "url");
  if (!url) return std::unexpected(url.error());

  // Missing or null options, and likewise missing or null headers, mean that the call has no
  // headers.
  if (auto options = message.find("options"); options != message.end() && !options->is_null()) {
    if (!options->is_object()) return fail("invalid type for field `options`, expected a map");
    if (auto headers = options->find("headers"); headers != options->end() && !headers->is_null()) {
      if (!headers->is_object()) return fail("invalid type for field `headers`, expected a map");
      for (const auto& [name, value] : headers->items()) {
        if (!value.is_string()) return fail("header " + name + " value must be a string");
        call.headers.emplace_back(name, value.get<std::string>());
      }
    }
  }

  auto caller = web::parse_url(*url);
  if (!caller) return fail("field `url` is not a valid URL");

  call.command = std::move(*command);
  call.callback_id = *callback;
  call.error_id = *error;
  if (kept_payload) {
    // The owner moves into the body next to the views, so the text lives as long as the body does.
    call.body = StringMemberBody{std::move(owner), kept_payload->name, kept_payload->value};
  } else {
    call.body = std::move(*payload);  // moved, not copied: a copy recurses once per nesting level
  }
  call.bridge_key = std::move(*key);
  call.caller_url = std::move(*caller);
  return call;
}

// For "</b" the second branch writes "<\" and the next turn of the loop adds the slash, giving
// "<\/b". The two separators are the three-byte sequences E2 80 A8 and E2 80 A9.
std::string script_safe_json(std::string json_source) {
  std::string out;
  out.reserve(json_source.size() + 16);
  for (std::size_t i = 0; i < json_source.size(); ++i) {
    const char c = json_source[i];
    if (c == '\xE2' && i + 2 < json_source.size() && json_source[i + 1] == '\x80' &&
        (json_source[i + 2] == '\xA8' || json_source[i + 2] == '\xA9')) {
      out += json_source[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else if (c == '<' && i + 1 < json_source.size() && json_source[i + 1] == '/') {
      // Only possible inside a JSON string, where "\/" reads back as "/".
      out += "<\\";
    } else {
      out += c;
    }
  }
  return out;
}

std::string message_reply_script(std::uint32_t callback_id, std::uint32_t error_id,
                                 const CommandReply& reply) {
  std::uint32_t id = callback_id;
  std::string literal;
  switch (reply.kind) {
    case CommandReply::Kind::Json: {
      // Written again by the JSON writer, so no handler text reaches the script unparsed.
      if (reply.json == "null") {
        literal = "null";
        break;
      }
      // Parsing without exceptions gives a discarded value for text that is not JSON, and the page
      // then receives null.
      json value = json::parse(reply.json, nullptr, false);
      literal = value.is_discarded() ? "null" : json_text(value);
      break;
    }
    // Bytes reach the page as an array of numbers: the bytes 1 and 255 become [1,255].
    case CommandReply::Kind::Binary: literal = json_text(json(reply.bytes)); break;
    case CommandReply::Kind::Failure:
      // A failure settles the call through its other id: with callback 7 and error 8, the script
      // calls runCallback(8, ...).
      id = error_id;
      literal = json_text(reply.failure);
      break;
  }
  return "window." + std::string(wire::kPageObject) + ".runCallback(" + std::to_string(id) + ", " +
         script_safe_json(std::move(literal)) + ");";
}

std::string console_error_script(std::string_view text) {
  return "console.error(" + script_safe_json(json_text(json(std::string(text)))) + ");";
}

}  // namespace qorva::commands
