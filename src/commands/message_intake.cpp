#include "src/commands/message_intake.h"

#include <limits>

#include "lib/web/url/url.h"
#include "src/commands/json_text.h"
#include "src/commands/quick_json.h"
#include "src/commands/wire.h"

namespace qorva::commands {
namespace {

using nlohmann::json;

Result<std::string> text_field(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end()) return fail(std::string("missing field `") + name + "`");
  if (!it->is_string()) return fail(std::string("invalid type for field `") + name + "`, expected a string");
  return it->get<std::string>();
}

// Reads the envelope front to back; every step takes exactly what the bridge's world writes, or
// fails.
class EnvelopeReader {
 public:
  explicit EnvelopeReader(std::string_view text) : rest_(text) {}

  bool literal(std::string_view expected) {
    if (!rest_.starts_with(expected)) return false;
    rest_.remove_prefix(expected.size());
    return true;
  }

  // The key's text up to its closing quote. The key alphabet needs no escapes, so a backslash or
  // a control byte means the text is not a key the bridge wrote.
  std::optional<std::string_view> key() {
    for (std::size_t i = 0; i < rest_.size(); ++i) {
      const auto c = static_cast<unsigned char>(rest_[i]);
      if (c == '"') {
        auto value = rest_.substr(0, i);
        rest_.remove_prefix(i + 1);
        return value;
      }
      if (c == '\\' || c < 0x20) return std::nullopt;
    }
    return std::nullopt;
  }

  bool string(std::string& out) {
    auto used = quick_string_prefix(rest_, out);
    if (!used) return false;
    rest_.remove_prefix(*used);
    return true;
  }

  // An unsigned 32-bit number in its shortest decimal form.
  std::optional<std::uint32_t> id() {
    std::size_t digits = 0;
    while (digits < rest_.size() && rest_[digits] >= '0' && rest_[digits] <= '9') ++digits;
    if (digits == 0 || digits > 10 || (digits > 1 && rest_[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < digits; ++i) value = value * 10 + static_cast<std::uint64_t>(rest_[i] - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    rest_.remove_prefix(digits);
    return static_cast<std::uint32_t>(value);
  }

  std::string_view rest() const { return rest_; }

 private:
  std::string_view rest_;
};

}  // namespace

Result<MessageEnvelope> message_envelope(std::string_view text) {
  const auto refused = [] { return fail("the message is not in the bridge's envelope"); };
  EnvelopeReader reader(text);
  MessageEnvelope envelope;
  if (!reader.literal(R"({"key":")")) return refused();
  auto key = reader.key();
  if (!key || !reader.literal(R"(,"url":)") || !reader.string(envelope.url)) return refused();
  if (!reader.literal(R"(,"callback":)")) return refused();
  auto callback = reader.id();
  if (!callback || !reader.literal(R"(,"error":)")) return refused();
  auto error = reader.id();
  if (!error || !reader.literal(R"(,"call":)")) return refused();
  // The call is an object and the envelope's brace the last byte: the text ends "}}".
  std::string_view call = reader.rest();
  if (!call.starts_with('{') || !call.ends_with("}}")) return refused();
  call.remove_suffix(1);
  envelope.key = *key;
  envelope.callback_id = *callback;
  envelope.error_id = *error;
  envelope.call = call;
  return envelope;
}

Result<CommandRequest> message_intake(const MessageEnvelope& envelope, std::shared_ptr<const void> owner) {
  json message;
  std::optional<StringMemberView> kept_payload;
  if (auto quick = owner ? quick_envelope(envelope.call, "payload") : std::nullopt) {
    message = std::move(quick->value);
    kept_payload = quick->kept;
  } else {
    try {
      message = read_json(envelope.call);
    } catch (const json::exception& e) {
      return fail(e.what());
    }
  }
  if (!message.is_object()) return fail("invalid type: expected a call object");

  CommandRequest call;
  auto command = text_field(message, "cmd");
  if (!command) return std::unexpected(command.error());
  auto payload = message.find("payload");
  if (payload == message.end()) return fail("missing field `payload`");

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

  auto caller = web::parse_url(envelope.url);
  if (!caller) return fail("field `url` is not a valid URL");

  call.command = std::move(*command);
  call.callback_id = envelope.callback_id;
  call.error_id = envelope.error_id;
  if (kept_payload) {
    call.body = StringMemberBody{std::move(owner), kept_payload->name, kept_payload->value};
  } else {
    call.body = std::move(*payload);  // moved, not copied: a copy recurses once per nesting level
  }
  call.bridge_key = std::string(envelope.key);
  call.caller_url = std::move(*caller);
  return call;
}

Result<CommandRequest> message_intake(std::string_view text, std::shared_ptr<const void> owner) {
  auto envelope = message_envelope(text);
  if (!envelope) return std::unexpected(envelope.error());
  return message_intake(*envelope, std::move(owner));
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
