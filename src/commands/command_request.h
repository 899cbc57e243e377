#pragma once
// One page call as the shell holds it, and its answer. Both transports build a CommandRequest;
// the reply channel inside it is the transport's way back to the page and is taken once.
// Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/byte_buffer.h"
#include "lib/web/url/url.h"
#include "src/settings/access_policy.h"

namespace qorva::commands {

using Bytes = std::vector<std::uint8_t>;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The caller's origin class: local, or remote with the caller's URL.
using OriginKind = settings::CallerOrigin;

// Success carrying a JSON text, success carrying bytes, or failure carrying a JSON value.
struct CommandReply {
  enum class Kind { Json, Binary, Failure };
  Kind kind = Kind::Json;
  std::string json = "null";  // Kind::Json
  Bytes bytes;                // Kind::Binary
  nlohmann::json failure;     // Kind::Failure

  static CommandReply null() { return {}; }
  static CommandReply ok_json(std::string text) { return {Kind::Json, std::move(text), {}, {}}; }
  static CommandReply ok_bytes(Bytes data) { return {Kind::Binary, "", std::move(data), {}}; }
  static CommandReply error(std::string text) {
    return {Kind::Failure, "", {}, nlohmann::json(std::move(text))};
  }
};

// The one-shot way back to the page. Copies share one slot: the first send() delivers,
// later ones do nothing.
class ReplyChannel {
 public:
  ReplyChannel() = default;
  explicit ReplyChannel(std::function<void(CommandReply)> deliver)
      : slot_(std::make_shared<std::function<void(CommandReply)>>(std::move(deliver))) {}

  void send(CommandReply reply) const {
    if (!slot_ || !*slot_) return;
    auto deliver = std::move(*slot_);
    *slot_ = nullptr;
    deliver(std::move(reply));
  }
  bool used() const { return !slot_ || !*slot_; }

 private:
  std::shared_ptr<std::function<void(CommandReply)>> slot_;
};

// A JSON body that is an object of exactly one string member, held in the text it came in (see
// quick_string_member): the member's name and value are views into that text, so a value of
// many megabytes is never copied. Every other JSON body is held as a parsed value.
struct StringMemberBody {
  std::shared_ptr<const void> owner;  // keeps the text the views are into
  std::string_view name;
  std::string_view value;

  // The body as the parsed value it stands for.
  nlohmann::json to_json() const { return nlohmann::json::object({{std::string(name), std::string(value)}}); }
};

using CommandBody = std::variant<nlohmann::json, Bytes, StringMemberBody>;

struct CommandRequest {
  std::string command;  // as sent: "bench_report" or "plugin:<plugin>|<command>"
  std::uint32_t callback_id = 0;
  std::uint32_t error_id = 0;
  CommandBody body;
  web::Url caller_url;  // the Origin header (scheme) or the posting document's address (message)
  HeaderList headers;
  std::string bridge_key;
  std::string window_label;
  std::string webview_label;
  OriginKind origin_kind;
  std::vector<settings::AccessEntry> grants;
  ReplyChannel reply_channel;
};

// Sends `reply` over the request's channel; a second reply for the same request does nothing.
inline void reply(CommandRequest& request, CommandReply reply) {
  request.reply_channel.send(std::move(reply));
}

}  // namespace qorva::commands
