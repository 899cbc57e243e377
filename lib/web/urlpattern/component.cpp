#include "lib/web/urlpattern/component.h"

#include <algorithm>

#include "lib/web/urlpattern/code_points.h"
#include "lib/web/urlpattern/regexp_generation.h"

namespace qorva::web::urlpattern {
namespace {

// '.' in ECMAScript stops at \n and \r (and U+2028, U+2029, which are not ASCII).
bool has_line_terminator(std::string_view s) { return s.find_first_of("\n\r") != std::string_view::npos; }

}  // namespace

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
  const bool all_fixed = std::ranges::all_of(*parts, [](const Part& p) {
    return p.type == PartType::FixedText && p.modifier == PartModifier::None;
  });
  if (all_fixed && !options.ignore_case) {
    c.shape_ = Shape::Exact;
    for (const Part& p : *parts) c.exact_ += to_utf8(p.value);
  } else if (parts->size() == 1 && parts->front().type == PartType::FullWildcard &&
             parts->front().modifier == PartModifier::None && parts->front().prefix.empty() &&
             parts->front().suffix.empty()) {
    c.shape_ = Shape::Anything;
  }
  return c;
}

bool Component::matches(std::string_view input) const {
  switch (shape_) {
    case Shape::Exact: return input == exact_;
    case Shape::Anything:
      // Non-ASCII input goes to the regexp, which also knows what ill-formed UTF-8 does.
      if (std::ranges::none_of(input, [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; })) {
        return !has_line_terminator(input);
      }
      break;
    case Shape::General: break;
  }
  return regexp_.test(input);
}

std::optional<ComponentGroups> Component::match(std::string_view input) const {
  if (shape_ != Shape::General && matches(input)) {
    ComponentGroups groups;
    if (shape_ == Shape::Anything) groups[names_.front()] = std::string(input);
    return groups;
  }
  if (shape_ == Shape::Exact) return std::nullopt;
  auto captures = regexp_.exec(input);
  if (!captures) return std::nullopt;
  ComponentGroups groups;
  const auto& unnamed = regexp_.unnamed_groups();
  for (std::size_t i = 0; i < names_.size(); ++i) groups[names_[i]] = std::move((*captures)[unnamed[i]]);
  return groups;
}

}  // namespace qorva::web::urlpattern
