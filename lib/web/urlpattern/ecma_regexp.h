#pragma once
// Translation of the component regular expressions, written in ECMAScript syntax with the 'v'
// flag, into PCRE2 syntax with the same meaning. ecma_regexp.cpp documents the differences.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"

namespace qorva::web::urlpattern {

struct TranslatedRegexp {
  std::string pcre2;  // UTF-8, for pcre2_compile with the options of regexp.cpp
  // PCRE2 group number of each ECMAScript group number (entry 0 is the whole match); the
  // translation adds groups of its own, so the two numberings differ.
  std::vector<std::uint32_t> pcre2_groups;
  // ECMAScript numbers of the unnamed capturing groups, in source order.
  std::vector<std::uint32_t> unnamed_groups;
};

// Fails with a SyntaxError text for what ECMAScript rejects in 'v' mode, and with an
// "unsupported" text for the few constructs PCRE2 cannot express.
Result<TranslatedRegexp> translate_ecmascript_regexp(std::u32string_view source);

}  // namespace qorva::web::urlpattern
