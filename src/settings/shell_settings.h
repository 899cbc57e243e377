#pragma once
// ShellSettings: the build-time settings record. Every value is a constant of the build,
// generated from the settings source under settings/ (see src/settings/CMakeLists.txt). Built
// once during start-up and read-only afterwards, so it is shared between threads without a lock.

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"
#include "lib/semver/semver.h"

namespace qorva::settings {

class AccessPolicy;
struct AssetTable;

struct WindowIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;  // width * height * 4 bytes, static storage
};

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// Packaging metadata, used when a macOS bundle is produced; the running shell does not read it.
struct Packaging {
  std::vector<std::string> icons;  // in the order the settings list them
  std::string minimum_system_version;
  std::uint32_t dmg_window_width = 0;
  std::uint32_t dmg_window_height = 0;
  Point dmg_app_position;
  Point dmg_applications_link_position;
  bool hardened_runtime = false;
  std::vector<std::string> entitlements;
};

struct ShellSettings {
  // Identity.
  std::string product_name;
  std::string version;                // text as in the settings source
  semver::Version semantic_version;   // the same version, parsed
  std::string identifier;
  std::string package_name;
  std::string description;
  std::string authors;

  // Where the page comes from.
  std::string host;                // the studio web server's host
  std::string default_launch_url;  // https://<host>/studio
  std::string frontend_dist;       // as written in the settings source (build time only)
  // A development server whose pages count as the shell's own front end (empty: none). Only
  // dev builds set it, to a loopback address (checked when the build is configured).
  std::string frontend_base;

  // Plugin name -> settings value, handed to each plugin when it is set up.
  std::map<std::string, nlohmann::json, std::less<>> plugins;

  Packaging packaging;
  WindowIcon default_window_icon;

  // Which page may call which command; compiled once, shared by every copy of the record.
  std::shared_ptr<const AccessPolicy> access_policy;
  // The front-end files embedded into this build (static storage).
  const AssetTable* assets = nullptr;

  // The plugin's settings value, or null for a name the settings do not hold.
  const nlohmann::json* plugin_settings(std::string_view name) const;
};

// Builds the record from the generated constants. Each build (and each variant) links the
// generated definition of its own settings source.
Result<ShellSettings> build_shell_settings();

}  // namespace qorva::settings
