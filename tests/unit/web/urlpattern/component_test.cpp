// Components match the lone "*" and pure fixed text without the regexp; those shortcuts must
// give what the generated regexp gives, groups included.

#include "lib/web/urlpattern/component.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/web/urlpattern/code_points.h"
#include "lib/web/urlpattern/regexp.h"
#include "lib/web/urlpattern/regexp_generation.h"

namespace {

namespace up = qorva::web::urlpattern;

// Compiles each pattern twice, once as a Component and once by parsing it and generating its
// regexp, then runs both on the same inputs and compares outcomes and captured groups. The regexp
// result is the reference. This function is the encoding callback for both routes and returns text
// unchanged, so any difference comes from matching.
qorva::Result<std::string> identity(std::string_view s) { return std::string(s); }

TEST(Component, ShortcutsAgreeWithTheRegexp) {
  const char* patterns[] = {"*", "abc", "", "a*", ":name"};
  // Line terminators matter because "." does not match them, so a "*" shortcut that accepted
  // everything would disagree. "abC" separates the two case modes, and the last entry needs its
  // length to keep the NUL.
  const std::string inputs[] = {"",
                                "abc",
                                "abC",
                                "a\nb",
                                "x\ry",
                                "caf\u00e9",
                                "a\u2028b",
                                "\xff\xfe",
                                "abcabc",
                                "a",
                                std::string("a\0b", 3)};
  for (const bool ignore_case : {false, true}) {
    up::PatternOptions options = up::default_options();
    options.ignore_case = ignore_case;
    for (const char* pattern : patterns) {
      auto component = up::Component::compile(pattern, identity, options);
      ASSERT_TRUE(component.has_value()) << pattern;
      auto parts = up::parse_pattern_string(up::to_code_points(pattern), options, identity);
      ASSERT_TRUE(parts.has_value());
      const up::GeneratedRegexp generated = up::generate_regexp(*parts, options);
      auto regexp = up::Regexp::compile(generated.source, ignore_case);
      ASSERT_TRUE(regexp.has_value());
      for (const std::string& input : inputs) {
        auto expected = regexp->exec(input);
        auto got = component->match(input);
        ASSERT_EQ(got.has_value(), expected.has_value()) << pattern << " on " << input;
        EXPECT_EQ(component->matches(input), expected.has_value()) << pattern << " on " << input;
        if (!got) continue;
        ASSERT_EQ(got->size(), generated.names.size());
        // names[i] pairs with unnamed_groups()[i], the index of that group among the regexp's
        // captures. The size check above catches surplus groups, which this loop would miss.
        for (std::size_t i = 0; i < generated.names.size(); ++i) {
          EXPECT_EQ(got->at(up::to_utf8(generated.names[i])), (*expected)[regexp->unnamed_groups()[i]])
              << pattern;
        }
      }
    }
  }
}

}  // namespace
