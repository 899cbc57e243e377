#pragma once
// From a part list to the component's regular expression (ECMAScript syntax, anchored, one
// capturing group per named or wildcard part) and back to its canonical pattern string.

#include <string>
#include <string_view>
#include <vector>

#include "lib/web/urlpattern/pattern_parser.h"

namespace qorva::web::urlpattern {

struct GeneratedRegexp {
  std::u32string source;
  std::vector<std::u32string> names;  // one per capturing group the generator made, in order
};

std::u32string escape_regexp_string(std::u32string_view input);
std::u32string escape_pattern_string(std::u32string_view input);
GeneratedRegexp generate_regexp(const std::vector<Part>& parts, const PatternOptions& options);
std::u32string generate_pattern_string(const std::vector<Part>& parts, const PatternOptions& options);

}  // namespace qorva::web::urlpattern
