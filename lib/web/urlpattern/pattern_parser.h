#pragma once
// Parsing a component's pattern string into a part list ("/:id(\\d+)?" -> fixed "/"... etc.).

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"

namespace qorva::web::urlpattern {

enum class PartType { FixedText, Regexp, SegmentWildcard, FullWildcard };
enum class PartModifier { None, Optional, ZeroOrMore, OneOrMore };

// Values are code points: names and prefixes are compared and indexed as such.
struct Part {
  PartType type = PartType::FixedText;
  std::u32string value;  // fixed text, or the regexp of a Regexp part
  PartModifier modifier = PartModifier::None;
  std::u32string name;
  std::u32string prefix;
  std::u32string suffix;
};

// Per-component options: the segment delimiter ('/' for paths, '.' for hostnames) and the
// prefix a named group absorbs ('/' for paths).
struct PatternOptions {
  std::u32string delimiter;
  std::u32string prefix;
  bool ignore_case = false;
};

inline PatternOptions default_options() { return {}; }
inline PatternOptions hostname_options() { return {U".", U"", false}; }
inline PatternOptions pathname_options() { return {U"/", U"/", false}; }

// Canonicalizes fixed text of one component; a failure makes the pattern invalid.
using EncodingCallback = std::function<Result<std::string>(std::string_view)>;

inline constexpr std::u32string_view full_wildcard_regexp = U".*";
std::u32string segment_wildcard_regexp(const PatternOptions& options);

Result<std::vector<Part>> parse_pattern_string(std::u32string_view input, const PatternOptions& options,
                                               const EncodingCallback& encode);

}  // namespace qorva::web::urlpattern
