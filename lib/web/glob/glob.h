#pragma once
// Shell-style glob over labels (fnmatch(3) without flags: case-sensitive, '/' not special).

#include <string>
#include <string_view>

namespace qorva::web {

bool glob_match(const std::string& pattern, std::string_view text);

}  // namespace qorva::web
