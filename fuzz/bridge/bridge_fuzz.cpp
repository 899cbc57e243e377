// Fuzzes the bridge's intake of both transports and the common handling behind it, with the
// shipped policy and the real router (its two services record nothing).
//
// Input: one selector byte, then
//   0: a scheme request: lines "METHOD", "URI", then "Name: value" headers up to an empty line,
//      the rest is the body (the key "0123456789abcdefghij" lets a call past the key check);
//   1: a posted message text (the message transport);
//   2: a JSON body for the string argument decoder;
//   3: a text for the quick readers, which must agree with the general reader wherever they
//      answer, and for message intake with and without keeping the payload in the text.
// Every call gets at most one answer; a call with a wrong key gets none and its body is never
// read.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "src/commands/arg_decode.h"
#include "src/commands/bridge.h"
#include "src/commands/command_router.h"
#include "src/commands/message_intake.h"
#include "src/commands/quick_json.h"
#include "src/commands/scheme_intake.h"
#include "src/commands/transports.h"
#include "src/shell/web_view_core.h"

namespace {

using namespace qorva;

class QuietView final : public shell::WebViewCore {
 public:
  std::string current_uri() const override { return "qorva://localhost/"; }
  std::string creation_uri() const override { return "qorva://localhost/"; }
  std::string window_label() const override { return "main"; }
  std::string label() const override { return "main"; }
  void evaluate_script(std::string, std::string) override { ++evaluated; }
  void load_uri(std::string) override {}
  void load_html_as(std::string, std::string) override {}
  int evaluated = 0;
};

const std::shared_ptr<const commands::BridgeContext>& context() {
  static auto policy = settings::shipped_access_policy("qorvastudio.vn");
  static commands::CommandRouter router(commands::CommandServices{
      [](std::string_view) {}, [](const std::string&) -> Result<void> { return {}; },
      commands::sign_in_prefix("qorvastudio.vn")});
  static std::shared_ptr<const commands::BridgeContext> ctx = [] {
    auto c = std::make_shared<commands::BridgeContext>();
    c->key = commands::BridgeKey::from_text("0123456789abcdefghij");
    c->policy = policy->get();
    c->router = [](commands::CommandRequest& r) { return router.handle(r); };
    c->plugins = [](std::string_view, commands::CommandRequest&) -> std::optional<bool> { return false; };
    c->error_line = [](std::string_view line) {
      if (line.find("0123456789abcdefghij") != std::string_view::npos) __builtin_trap();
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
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
      bool body_read = false;
      request.body = shell::SchemeBody([&body_read, rest] {
        body_read = true;
        return ByteBuffer(std::vector<std::uint8_t>(rest.begin(), rest.end()));
      });
      int answers = 0;
      auto view = std::make_shared<QuietView>();
      const bool wrong_key = [&] {
        const std::string* key = commands::find_header(request.headers, "Qorva-Bridge-Key");
        return key != nullptr && *key != "0123456789abcdefghij";
      }();
      {
        commands::SchemeTransport transport(context());
        transport.handle(request, shell::WebViewRef(view),
                         shell::SchemeResponder(std::make_shared<shell::SchemeResponder::State>(
                             [&](shell::SchemeResponse) { ++answers; })));
        const bool parked = request.method == "POST" && wrong_key && transport.refused().parked().size() == 1;
        if (parked && body_read) __builtin_trap();  // a dropped call's body is never read
      }
      if (answers > 1) __builtin_trap();  // one answer per request, at most
      break;
    }
    case 1: {
      auto view = std::make_shared<QuietView>();
      commands::RefusedCalls refused(context());
      commands::handle_message(*context(), rest, shell::WebViewRef(view), refused);
      if (view->evaluated > 1) __builtin_trap();  // one reply or one console error, at most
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
    case 3: {
      const auto general = nlohmann::json::parse(rest, nullptr, false);
      if (auto quick = commands::quick_json(rest); quick && *quick != general) __builtin_trap();
      if (auto member = commands::quick_string_member(rest)) {
        const auto object = nlohmann::json::object({{std::string(member->name), std::string(member->value)}});
        if (general.is_discarded() || object != general) __builtin_trap();
      }
      auto owner = std::make_shared<const std::string>(rest);
      auto plain = commands::message_intake(rest);
      auto kept = commands::message_intake(*owner, owner);
      if (plain.has_value() != kept.has_value()) __builtin_trap();
      if (!plain) {
        if (plain.error().message != kept.error().message) __builtin_trap();
        break;
      }
      const auto* member = std::get_if<commands::StringMemberBody>(&kept->body);
      const auto& value = member != nullptr ? member->to_json() : std::get<nlohmann::json>(kept->body);
      if (value != std::get<nlohmann::json>(plain->body) || kept->command != plain->command) __builtin_trap();
      break;
    }
  }
  return 0;
}
