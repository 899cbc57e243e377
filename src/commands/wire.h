#pragma once
// The names that join the two halves of the command bridge: the private scheme, its host, the
// request and reply headers, the script world and message channel of the bridge's own script,
// the page-visible object, and the events the bridge's two scripts use to find each other. The
// page bridge scripts get every one of them from here when they are rendered (page_bridge.cpp),
// so this file is their only source.

#include <string_view>

namespace qorva::commands::wire {

inline constexpr std::string_view kScheme = "qorva-ipc";
inline constexpr std::string_view kHost = "localhost";
inline constexpr std::string_view kCallbackHeader = "Qorva-Callback";
inline constexpr std::string_view kErrorHeader = "Qorva-Error";
inline constexpr std::string_view kKeyHeader = "Qorva-Bridge-Key";
inline constexpr std::string_view kResultHeader = "Qorva-Result";
// The script world the key-holding half of the page bridge runs in; the message channel is
// registered for that world only, so no page script can post to it.
inline constexpr std::string_view kWorld = "qorva-bridge";
inline constexpr std::string_view kChannel = "qorvaBridge";
// The page-visible object; message-transport replies call its runCallback entry.
inline constexpr std::string_view kPageObject = "qorvaStudio";
// Document events the two scripts exchange once, at document start, before any page script
// runs: the bridge's world says hello, the page's half answers with its private event target.
inline constexpr std::string_view kHelloEvent = "qorva-bridge-hello";
inline constexpr std::string_view kConnectEvent = "qorva-bridge-connect";

}  // namespace qorva::commands::wire
