#pragma once
// Names shared by the two halves of the command bridge (the page bridge script uses the same
// texts): the private scheme, its host, the request and reply headers and the message channel.

#include <string_view>

namespace qorva::commands::wire {

inline constexpr std::string_view kScheme = "qorva-ipc";
inline constexpr std::string_view kHost = "localhost";
inline constexpr std::string_view kCallbackHeader = "Qorva-Callback";
inline constexpr std::string_view kErrorHeader = "Qorva-Error";
inline constexpr std::string_view kKeyHeader = "Qorva-Bridge-Key";
inline constexpr std::string_view kResultHeader = "Qorva-Result";
inline constexpr std::string_view kChannel = "qorvaBridge";
// The page-visible object whose runCallback entry message-transport replies call.
inline constexpr std::string_view kPageObject = "qorvaStudio";

}  // namespace qorva::commands::wire
