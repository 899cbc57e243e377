#pragma once
// JSON serialisation that never throws: invalid UTF-8 inside strings becomes U+FFFD.

#include <string>

#include <nlohmann/json.hpp>

namespace qorva::commands {

inline std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace qorva::commands
