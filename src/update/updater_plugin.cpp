/*
 * Keeps the settings only when read_updater_settings accepts them; on an error settings_ stays
 * untouched and the error goes to the caller.
 */
#include "src/update/updater_plugin.h"

namespace qorva::update {

Result<void> UpdaterPlugin::setup(shell::AppHandle, const nlohmann::json* settings) {
  auto read = read_updater_settings(settings);
  if (!read) return std::unexpected(read.error());
  settings_ = std::move(*read);
  return {};
}

}  // namespace qorva::update
