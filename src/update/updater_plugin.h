#pragma once
// The update facility registered with the shell as the "updater" plugin. Setting it up reads
// and validates UpdaterSettings, so bad settings stop start-up before any window exists.
// It answers no page command: no page is granted one.

#include <optional>

#include "src/shell/plugin.h"
#include "src/update/updater_settings.h"

namespace qorva::update {

class UpdaterPlugin final : public shell::Plugin {
 public:
  std::string name() const override { return "updater"; }
  Result<void> setup(shell::AppHandle app, const nlohmann::json* settings) override;

  // The validated settings; set once setup() has succeeded. Read-only afterwards.
  const std::optional<UpdaterSettings>& settings() const { return settings_; }

 private:
  std::optional<UpdaterSettings> settings_;
};

}  // namespace qorva::update
