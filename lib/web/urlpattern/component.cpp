#include "lib/web/urlpattern/component.h"

#include "lib/web/urlpattern/code_points.h"
#include "lib/web/urlpattern/regexp_generation.h"

namespace qorva::web::urlpattern {

Result<Component> Component::compile(std::string_view input, const EncodingCallback& encode,
                                     const PatternOptions& options) {
  auto parts = parse_pattern_string(to_code_points(input), options, encode);
  if (!parts) return std::unexpected(parts.error());
  const GeneratedRegexp generated = generate_regexp(*parts, options);
  auto regexp = Regexp::compile(generated.source, options.ignore_case);
  if (!regexp) return std::unexpected(regexp.error());
  // Only the generator writes unnamed groups (the tokenizer forbids them inside a part's
  // regexp), so the i-th unnamed group belongs to the i-th name even when a part's regexp
  // holds named groups of its own.
  if (regexp->unnamed_groups().size() != generated.names.size()) {
    return fail("invalid pattern: capturing groups out of step with the parts");
  }
  Component c;
  c.regexp_ = std::move(*regexp);
  c.pattern_string_ = to_utf8(generate_pattern_string(*parts, options));
  for (const Part& p : *parts) c.has_regexp_groups_ = c.has_regexp_groups_ || p.type == PartType::Regexp;
  for (const std::u32string& n : generated.names) c.names_.push_back(to_utf8(n));
  return c;
}

std::optional<ComponentGroups> Component::match(std::string_view input) const {
  auto captures = regexp_.exec(input);
  if (!captures) return std::nullopt;
  ComponentGroups groups;
  const auto& unnamed = regexp_.unnamed_groups();
  for (std::size_t i = 0; i < names_.size(); ++i) groups[names_[i]] = std::move((*captures)[unnamed[i]]);
  return groups;
}

}  // namespace qorva::web::urlpattern
