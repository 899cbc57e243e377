#include "src/commands/arg_decode.h"

#include <charconv>
#include <string>

namespace qorva::commands {

std::string shortest_double(double value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec != std::errc{}) return "nan";
  return std::string(buffer, end);
}

std::string describe_json_type(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null:
      return "null";
    case T::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case T::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case T::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case T::number_float:
      return "floating point `" + shortest_double(value.get<double>()) + "`";
    case T::array:
    case T::binary:
      return "sequence";
    case T::object:
      return "map";
    case T::string:
    case T::discarded:
      break;
  }
  return "string";
}

namespace {

Result<std::string> reason(const CommandRequest& request, std::string_view command,
                           std::string_view key) {
  const auto* json = std::get_if<nlohmann::json>(&request.body);
  if (json == nullptr) {
    return fail("command " + std::string(command) + " expected a value for key " +
                std::string(key) + " but the IPC call used a bytes payload");
  }
  const std::string missing =
      "command " + std::string(command) + " missing required key " + std::string(key);
  if (!json->is_object()) return fail(missing);
  auto it = json->find(key);
  if (it == json->end()) return fail(missing);
  if (!it->is_string()) {
    return fail("invalid type: " + describe_json_type(*it) + ", expected a string");
  }
  return it->get<std::string>();
}

}  // namespace

Result<std::string> decode_string_arg(const CommandRequest& request, std::string_view command,
                                      std::string_view key) {
  auto value = reason(request, command, key);
  if (!value) {
    return fail("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                "`: " + value.error().message);
  }
  return value;
}

}  // namespace qorva::commands
