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
  std::string pcre2;  // UTF-8, for pcre2_compile with the options of component.cpp
  // PCRE2 group numbers of the unnamed capturing groups, in source order. Only the generator
  // writes unnamed groups (the tokenizer forbids them inside a part's regexp), so entry i is the
  // group of the component's i-th named part even when a part's regexp holds named groups.
  std::vector<std::uint32_t> unnamed_groups;
};

// Fails with a SyntaxError text for what ECMAScript rejects in 'v' mode, and with an
// "unsupported" text for the few constructs PCRE2 cannot express.
Result<TranslatedRegexp> translate_ecmascript_regexp(std::u32string_view source);

}  // namespace qorva::web::urlpattern
