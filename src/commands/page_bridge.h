#pragma once
// PageBridge: the page-side script (page_bridge.js, embedded at build time), with the bridge
// key and the labels written in as private constants of its enclosing function.

#include <string>
#include <string_view>

namespace qorva::commands {

// The script file's bytes as built into the program.
std::string_view page_bridge_source();

// The script to inject for one web view.
std::string render_page_bridge(std::string_view key, std::string_view window_label,
                               std::string_view webview_label);

}  // namespace qorva::commands
