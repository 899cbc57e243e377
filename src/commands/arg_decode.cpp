/*
 * Extracts one string argument from a command request and words the failure when that is
 * impossible. reason() finds the value or a bare explanation, decode_string_view() wraps the
 * explanation with key and command, and decode_string_arg() copies the view. The two formatting
 * helpers put a wrongly typed JSON value into that text.
 */
#include "src/commands/arg_decode.h"

#include <charconv>
#include <string>

namespace qorva::commands {

// Plain decimal digits, never an exponent: the fewest significant digits that read back as the
// same double, padded with zeros where the decimal point needs them (1e21 is
// "1000000000000000000000", 1e-7 is "0.0000001", 5.0 is "5").
std::string shortest_double(double value) {
  char buffer[64];
  // Without a precision, to_chars yields the shortest digits that round-trip; the scientific form
  // puts them in one layout, such as "-1.25e+01", which is split below.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (ec != std::errc{}) return "nan";
  const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  // These texts have no exponent to split off, so they must leave before the search for 'e'.
  if (text == "inf" || text == "-inf" || text.find("nan") != std::string_view::npos) return std::string(text);

  const bool negative = text.front() == '-';
  const std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(negative ? 1 : 0, e - (negative ? 1 : 0))) {
    if (c != '.') digits.push_back(c);
  }
  const int exponent = std::stoi(std::string(text.substr(e + 1)));
  std::string out = negative ? "-" : "";
  const int count = static_cast<int>(digits.size());
  // The point falls before all digits: 1e-7 has exponent -7, giving "0.", six zeros and "1".
  if (exponent < 0) {
    out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  } else if (exponent >= count - 1) {
    out += digits + std::string(static_cast<std::size_t>(exponent - (count - 1)), '0');
  } else {
    // The point falls inside the digits: 1.25e+01 has digits "125" and exponent 1, so two go
    // before it, "12.5".
    const auto point = static_cast<std::size_t>(exponent) + 1;
    out += digits.substr(0, point) + "." + digits.substr(point);
  }
  return out;
}

std::string describe_json_type(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null: return "null";
    case T::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case T::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    // Kept apart from the signed case because values above the int64 range would not survive the
    // conversion.
    case T::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case T::number_float: return "floating point `" + shortest_double(value.get<double>()) + "`";
    case T::array:
    case T::binary: return "sequence";
    case T::object: return "map";
    case T::string:
    case T::discarded: break;
  }
  return "string";
}

namespace {

Result<std::string_view> reason(const CommandRequest& request, std::string_view command,
                                std::string_view key) {
  if (std::holds_alternative<Bytes>(request.body)) {
    return fail("command " + std::string(command) + " expected a value for key " + std::string(key) +
                " but the IPC call used a bytes payload");
  }
  const std::string missing = "command " + std::string(command) + " missing required key " + std::string(key);
  // This body carries a single named string, so any other key is missing.
  if (const auto* member = std::get_if<StringMemberBody>(&request.body)) {
    if (member->name != key) return fail(missing);
    return member->value;
  }
  const auto& json = std::get<nlohmann::json>(request.body);
  if (!json.is_object()) return fail(missing);
  auto it = json.find(key);
  if (it == json.end()) return fail(missing);
  if (!it->is_string()) {
    return fail("invalid type: " + describe_json_type(*it) + ", expected a string");
  }
  // get_ref yields the string stored in the request; a copy from get() would die here and leave
  // the view dangling.
  return std::string_view(it->get_ref<const std::string&>());
}

}  // namespace

Result<std::string> decode_string_arg(const CommandRequest& request, std::string_view command,
                                      std::string_view key) {
  auto value = decode_string_view(request, command, key);
  // The error already has its wrapping, so it is passed on as it is.
  if (!value) return std::unexpected(value.error());
  return std::string(*value);
}

Result<std::string_view> decode_string_view(const CommandRequest& request, std::string_view command,
                                            std::string_view key) {
  auto value = reason(request, command, key);
  if (!value) {
    return fail("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                "`: " + value.error().message);
  }
  return value;
}

}  // namespace qorva::commands
