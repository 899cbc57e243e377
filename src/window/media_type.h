#pragma once
// Media types for served assets: content sniffing against the magic numbers of common file
// types, and a table from file-name extension to type.

#include <optional>
#include <string>
#include <string_view>

namespace qorva::window {

// The type the content's leading bytes announce, or nullopt when none of the signatures match.
std::optional<std::string> sniff_media_type(std::string_view content);

// The type for the path's extension (after its last "."), "application/octet-stream" when
// the extension is unknown or missing.
std::string media_type_for_path(std::string_view path);

}  // namespace qorva::window
