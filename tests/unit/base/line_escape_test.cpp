// Control characters in a diagnostic value become visible escapes; everything else stays.
#include "lib/base/line_escape.h"

#include <gtest/gtest.h>

namespace qorva {
namespace {

// Escaping goes byte by byte: U+0085 is C2 85 in UTF-8 and comes out as `\xc2\x85`. Newline alone
// has the short form `\n`. A backslash already in the text is not doubled, so the output cannot be
// turned back into the input unambiguously.
TEST(EscapeControls, OnePhysicalLineWhateverTheValue) {
  struct Case {
    // A std::string, so that a case can contain NUL: "nul\0end" is built with its length of 7.
    std::string in;
    const char* out;
  };
  const Case cases[] = {
      {"plain text, `quoted`: 503 Service Unavailable", "plain text, `quoted`: 503 Service Unavailable"},
      {"0.2.0\n[update] forged", "0.2.0\\n[update] forged"},
      {"cr\rtab\tbell\a", "cr\\x0dtab\\x09bell\\x07"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"del\x7f", "del\\x7f"},
      {"esc\x1b[2J", "esc\\x1b[2J"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa6", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa6"},  // printable UTF-8
      {"next line\xc2\x85here", "next line\\xc2\\x85here"},                                     // C1 control
      {"bad \xff\xc3", "bad \\xff\\xc3"},                                                        // not UTF-8
      {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
      {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
      {"a backslash \\n stays", "a backslash \\n stays"},
  };
  for (const auto& c : cases) {
    const std::string got = escape_controls(c.in);
    EXPECT_EQ(got, c.out);
    EXPECT_EQ(got.find('\n'), std::string::npos);
  }
}

}  // namespace
}  // namespace qorva
