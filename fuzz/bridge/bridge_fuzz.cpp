// Fuzzes the bridge's intake of both transports and the common handling behind it, with the
// shipped policy and the real router (its two services record nothing).
//
// Input: one selector byte, then
//   0: a scheme request: lines "METHOD", "URI", then "Name: value" headers up to an empty line,
//      the rest is the body;
//   1: a posted message text (the message transport), current address "qorva://localhost/";
//   2: a JSON body for the string argument decoder.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "src/commands/arg_decode.h"
#include "src/commands/bridge.h"
#include "src/commands/command_router.h"
#include "src/commands/message_intake.h"
#include "src/commands/scheme_intake.h"

namespace {

using namespace qorva;

const commands::BridgeContext& context() {
  static auto policy = settings::shipped_access_policy("qorvastudio.vn");
  static commands::CommandRouter router(commands::CommandServices{
      [](std::string_view) {}, [](const std::string&) -> Result<void> { return {}; },
      commands::sign_in_prefix("qorvastudio.vn")});
  static commands::BridgeContext ctx = [] {
    commands::BridgeContext c;
    c.key = commands::BridgeKey::from_text("0123456789abcdefghij");
    c.policy = policy->get();
    c.router = [](commands::CommandRequest& r) { return router.handle(r); };
    c.plugins = [](std::string_view, commands::CommandRequest&) -> std::optional<bool> {
      return false;
    };
    return c;
  }();
  return ctx;
}

std::string_view next_line(std::string_view& rest) {
  auto end = rest.find('\n');
  auto line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  return line;
}

void deliver(commands::CommandRequest call) {
  int replies = 0;
  call.reply_channel = commands::ReplyChannel([&](commands::CommandReply reply) {
    ++replies;
    (void)commands::scheme_reply(reply);
    (void)commands::message_reply_script(1, 2, reply);
  });
  call.window_label = "main";
  call.webview_label = "main";
  commands::handle_call(context(), std::move(call));
  if (replies > 1) __builtin_trap();  // one reply per request, at most
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      shell::SchemeRequest request;
      request.method = std::string(next_line(rest));
      request.uri = std::string(next_line(rest));
      for (auto line = next_line(rest); !line.empty(); line = next_line(rest)) {
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        auto value = line.substr(colon + 1);
        if (value.starts_with(' ')) value.remove_prefix(1);
        request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
      }
      request.body.assign(rest.begin(), rest.end());
      auto intake = commands::scheme_intake(request, true);
      if (auto* call = std::get_if<commands::CommandRequest>(&intake)) deliver(std::move(*call));
      break;
    }
    case 1: {
      auto call = commands::message_intake(rest, "qorva://localhost/");
      if (call) {
        deliver(std::move(*call));
      } else {
        (void)commands::console_error_script(call.error().message);
      }
      break;
    }
    case 2: {
      commands::CommandRequest request;
      auto body = nlohmann::json::parse(rest, nullptr, false);
      if (body.is_discarded()) return 0;
      request.body = std::move(body);
      (void)commands::decode_string_arg(request, "bench_report", "data");
      break;
    }
  }
  return 0;
}
