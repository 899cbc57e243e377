/*
 * Finds a plugin's settings entry; the pointer points into this record's own map.
 */
#include "src/settings/shell_settings.h"

namespace qorva::settings {

const nlohmann::json* ShellSettings::plugin_settings(std::string_view name) const {
  auto found = plugins.find(name);
  return found != plugins.end() ? &found->second : nullptr;
}

}  // namespace qorva::settings
