/*
 * Turns a part list back into text in two forms: an anchored ECMAScript regexp with the group
 * names in part order, and a pattern string. Parts store wildcards only as a type, so both
 * generators rebuild the segment wildcard from the options; these must be the ones used for
 * parsing. The pattern generator also adds braces and escapes where neighbouring parts would
 * otherwise be read differently when parsed again.
 */
#include "lib/web/urlpattern/regexp_generation.h"

#include "lib/web/urlpattern/code_points.h"

namespace qorva::web::urlpattern {
namespace {

std::u32string_view modifier_text(PartModifier m) {
  switch (m) {
    case PartModifier::Optional: return U"?";
    case PartModifier::ZeroOrMore: return U"*";
    case PartModifier::OneOrMore: return U"+";
    case PartModifier::None: break;
  }
  return U"";
}

std::u32string escape_with(std::u32string_view input, std::u32string_view specials) {
  std::u32string out;
  out.reserve(input.size());
  for (char32_t c : input) {
    if (specials.find(c) != std::u32string_view::npos) out.push_back(U'\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::u32string escape_regexp_string(std::u32string_view input) {
  return escape_with(input, U".+*?^${}()[]|/\\");
}

std::u32string escape_pattern_string(std::u32string_view input) { return escape_with(input, U"+*?:{}()\\"); }

GeneratedRegexp generate_regexp(const std::vector<Part>& parts, const PatternOptions& options) {
  GeneratedRegexp out;
  std::u32string& r = out.source;
  r = U"^";
  const std::u32string segment = segment_wildcard_regexp(options);
  for (const Part& part : parts) {
    const std::u32string_view modifier = modifier_text(part.modifier);
    if (part.type == PartType::FixedText) {
      if (part.modifier == PartModifier::None) {
        r += escape_regexp_string(part.value);
      } else {
        // The non-capturing group makes the modifier cover the whole text, not its last character,
        // and adds no capture that would lack a name.
        r += U"(?:" + escape_regexp_string(part.value) + U")";
        r += modifier;
      }
      continue;
    }
    out.names.push_back(part.name);
    std::u32string value = part.value;
    if (part.type == PartType::SegmentWildcard)
      value = segment;
    else if (part.type == PartType::FullWildcard)
      value = full_wildcard_regexp;
    const bool single = part.modifier == PartModifier::None || part.modifier == PartModifier::Optional;
    if (part.prefix.empty() && part.suffix.empty()) {
      // Repetition goes inside the capture, as in ((?:v)+), so the group holds the whole run
      // instead of the last iteration.
      if (single)
        r += U"(" + value + U")" + std::u32string(modifier);
      else
        r += U"((?:" + value + U")" + std::u32string(modifier) + U")";
      continue;
    }
    const std::u32string prefix = escape_regexp_string(part.prefix);
    const std::u32string suffix = escape_regexp_string(part.suffix);
    if (single) {
      r.append(U"(?:").append(prefix).append(U"(").append(value).append(U")").append(suffix).append(U")");
      r.append(modifier);
      continue;
    }
    // The first value is written out and later ones are joined by suffix then prefix, so the
    // capture includes the separators but not the outer prefix and suffix. Pathname "/:id*"
    // becomes (?:\/((?:[^\/]+?)(?:\/(?:[^\/]+?))*))? and on "/a/b" captures "a/b".
    r.append(U"(?:").append(prefix).append(U"((?:").append(value).append(U")(?:").append(suffix).append(
        prefix);
    r.append(U"(?:").append(value).append(U"))*)").append(suffix).append(U")");
    if (part.modifier == PartModifier::ZeroOrMore) r += U"?";
  }
  r += U"$";
  return out;
}

std::u32string generate_pattern_string(const std::vector<Part>& parts, const PatternOptions& options) {
  std::u32string r;
  const std::u32string segment = segment_wildcard_regexp(options);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Part& part = parts[i];
    const Part* previous = i > 0 ? &parts[i - 1] : nullptr;
    const Part* next = i + 1 < parts.size() ? &parts[i + 1] : nullptr;
    const std::u32string_view modifier = modifier_text(part.modifier);
    if (part.type == PartType::FixedText) {
      if (part.modifier == PartModifier::None)
        r += escape_pattern_string(part.value);
      else
        r += U"{" + escape_pattern_string(part.value) + U"}" + std::u32string(modifier);
      continue;
    }
    // The parser numbers unnamed groups, so a leading digit marks a name that must not be printed.
    const bool custom_name = part.name.empty() || !is_ascii_digit(part.name[0]);
    bool needs_grouping = !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
    if (!needs_grouping && custom_name && part.type == PartType::SegmentWildcard &&
        part.modifier == PartModifier::None && next != nullptr && next->prefix.empty() &&
        next->suffix.empty()) {
      // ":name" followed by text that would extend the name, or by an unnamed group, needs braces.
      if (next->type == PartType::FixedText) {
        // Name a followed by text b prints as "{:a}b"; ":ab" would be a single name.
        needs_grouping = !next->value.empty() && is_valid_name_code_point(next->value[0], false);
      } else {
        needs_grouping = !next->name.empty() && is_ascii_digit(next->name[0]);
      }
    }
    // Fixed "/" before a group without a prefix prints as "/{:id}", since "/:id" would be parsed
    // with the slash absorbed as the group's prefix.
    if (!needs_grouping && part.prefix.empty() && previous != nullptr &&
        previous->type == PartType::FixedText && !previous->value.empty() && !options.prefix.empty() &&
        previous->value.back() == options.prefix[0]) {
      needs_grouping = true;
    }
    if (needs_grouping) r += U"{";
    r += escape_pattern_string(part.prefix);
    if (custom_name) r += U":" + part.name;
    if (part.type == PartType::Regexp) {
      r += U"(" + part.value + U")";
    } else if (part.type == PartType::SegmentWildcard && !custom_name) {
      // With no name to print, the regexp is spelled out; add_part recognizes it and restores the
      // SegmentWildcard type.
      r += U"(" + segment + U")";
    } else if (part.type == PartType::FullWildcard) {
      // A bare "*" right after an unmodified group would be read as its modifier, so "(\d+)(.*)"
      // keeps the spelled-out form. A named wildcard does too, as ":x*" means repetition.
      if (!custom_name &&
          (previous == nullptr || previous->type == PartType::FixedText ||
           previous->modifier != PartModifier::None || needs_grouping || !part.prefix.empty())) {
        r += U"*";
      } else {
        r += U"(" + std::u32string(full_wildcard_regexp) + U")";
      }
    }
    // The backslash ends the name: name a with suffix b prints as "{:a\b}", where ":ab" would
    // merge them.
    if (part.type == PartType::SegmentWildcard && custom_name && !part.suffix.empty() &&
        is_valid_name_code_point(part.suffix[0], false)) {
      r += U"\\";
    }
    r += escape_pattern_string(part.suffix);
    if (needs_grouping) r += U"}";
    r += modifier;
  }
  return r;
}

}  // namespace qorva::web::urlpattern
