#pragma once
// A quick reader for the JSON the bridge receives: call bodies and message envelopes. It reads
// the common forms fast (strings are scanned in runs, not byte by byte) and declines anything
// it is not certain to read exactly as the general JSON reader would: a malformed or invalid
// text, a number outside the 64-bit integers or one the double cannot hold, nesting deeper than
// kQuickJsonDepth. A declined text goes to the general reader, whose value or error message
// stands, so the result of reading never depends on which reader took the text.

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qorva::commands {

inline constexpr int kQuickJsonDepth = 64;

// The value `text` holds, as nlohmann::json::parse would give it; nullopt when declined.
std::optional<nlohmann::json> quick_json(std::string_view text);

// The one member of a text that is exactly {"<name>":"<value>"}, no white space, with name and
// value each well-formed UTF-8 that needs no unescaping and holds no control character: views
// into `text`, so a value of many megabytes is never copied. nullopt for any other text. Where it
// answers, nlohmann::json::parse(text) is the object of that one member.
struct StringMemberView {
  std::string_view name;
  std::string_view value;
};
std::optional<StringMemberView> quick_string_member(std::string_view text);

// quick_json for a call envelope, an object whose member `kept_name` may be an object of one
// plain string member (as quick_string_member reads it). That member's value is then given as
// views into `text` and its place in the parsed value holds null; any other value of it is read
// as usual. A repeated name keeps its last value, as always. nullopt where quick_json declines.
struct QuickEnvelope {
  nlohmann::json value;
  std::optional<StringMemberView> kept;
};
std::optional<QuickEnvelope> quick_envelope(std::string_view text, std::string_view kept_name);

// The JSON string that `text` starts with, its value in `out`: the number of bytes it took, or
// nullopt when `text` does not start with a well-formed string of valid UTF-8 (lone surrogate
// escapes included, which are refused). What follows the closing quote is not looked at.
std::optional<std::size_t> quick_string_prefix(std::string_view text, std::string& out);

// quick_json, else the general reader. Throws nlohmann::json::exception where it would, and for
// any text holding a U+0000 byte, which the general reader would take for the end of the text.
nlohmann::json read_json(std::string_view text);

}  // namespace qorva::commands
