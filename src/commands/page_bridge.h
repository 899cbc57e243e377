#pragma once
// PageBridge: the two page-side scripts of the command bridge, embedded at build time. The page's
// half (page_bridge.js) runs in the page's own script world and holds nothing secret; the
// bridge's half (page_bridge_world.js) runs in the script world wire::kWorld and holds the bridge
// key as a private constant. Every wire name in both comes from wire.h when they are rendered.

#include <string>
#include <string_view>

namespace qorva::commands {

// The script files' bytes as built into the program.
std::string_view page_bridge_source();
std::string_view page_bridge_world_source();

struct PageBridgeScripts {
  std::string page;   // for the page's own world
  std::string world;  // for the bridge's world (wire::kWorld)
};

// The scripts to inject for one web view: every "@@QORVA_...@@" token replaced by a JSON string
// literal that is safe inside script.
PageBridgeScripts render_page_bridge(std::string_view key, std::string_view window_label,
                                     std::string_view webview_label);

}  // namespace qorva::commands
