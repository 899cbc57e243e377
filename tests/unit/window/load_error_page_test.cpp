/*
 * Checks the text a user sees or a log records after a page load fails. Addresses and error
 * details count as outside text here: html_text must escape and shorten them before
 * load_error_page puts them into markup, while load_failure_line writes them with backslash
 * escapes. The last test covers the retry side, where retry_link supplies the address without its
 * fragment and retry_delay the wait before each attempt.
 */
#include "src/window/load_error_page.h"

#include <gtest/gtest.h>

#include <string>

#include "src/shell/load_retry.h"

namespace qorva::window {
namespace {

using shell::LoadFailure;
using shell::LoadFailureKind;

TEST(LoadErrorPage, TextFromOutsideIsEscapedAndBounded) {
  // The explicit length of 24 carries the string past its embedded NUL and takes in the literal's
  // closing NUL too; the expected text has neither. Broken UTF-8 becomes U+FFFD, one for the
  // cut-off two-byte sequence at the end.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"\" onmouseover='x' &amp;", "&quot; onmouseover=&#39;x&#39; &amp;amp;"},
      {std::string("nul\0bell\x07"
                   "del\x7f tab\tline\n",
                   24),
       "nulbelldel tab\tline\n"},
      {"bad\xff utf8 \xe2\x82", "bad\xEF\xBF\xBD utf8 \xEF\xBF\xBD"},
      {"Ünïcode stays", "Ünïcode stays"},
  };
  for (const auto& c : cases) EXPECT_EQ(html_text(c.in), c.out) << c.in;
  // Cut on a whole reference, never inside one, with an ellipsis.
  EXPECT_EQ(html_text("ab<cd", 4), "ab\xE2\x80\xA6");
  // The limit counts escaped bytes without the ellipsis, which adds 3 in UTF-8. Above, "&lt;"
  // would bring "ab" to 6 bytes, over 4, so it is dropped whole.
  EXPECT_EQ(html_text(std::string(10000, 'a')).size(), kMaxShownBytes + 3);
}

TEST(LoadErrorPage, APageControlledAddressCannotAddMarkupOrScript) {
  const LoadFailure failure{"https://example.test/\"><script>evil()</script><a href='#x",
                            LoadFailureKind::NoAnswer, "Could not connect: </p><img src=x onerror=evil()>"};
  const std::string page = load_error_page(failure, "0123abcd");
  EXPECT_EQ(page.find("<script>evil"), std::string::npos);
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_EQ(page.find("'#x"), std::string::npos);
  // One script, ours, allowed by the nonce; the policy allows no other script source.
  EXPECT_EQ(page.find("<script"), page.rfind("<script"));
  // The tag and the policy must carry the same nonce, or the browser refuses to run the script.
  EXPECT_NE(page.find("<script nonce=\"0123abcd\">"), std::string::npos);
  EXPECT_NE(page.find("script-src 'nonce-0123abcd'"), std::string::npos);
  // Retry links to the failed address without its fragment, escaped.
  EXPECT_NE(
      page.find(
          "href=\"https://example.test/&quot;&gt;&lt;script&gt;evil()&lt;/script&gt;&lt;a href=&#39;\""),
      std::string::npos);
}

TEST(LoadErrorPage, EachKindHasItsOwnWordsAndTheLineCarriesThem) {
  const LoadFailureKind kinds[] = {LoadFailureKind::Offline, LoadFailureKind::HostNotFound,
                                   LoadFailureKind::NoAnswer, LoadFailureKind::Certificate,
                                   LoadFailureKind::Other};
  for (std::size_t i = 0; i < std::size(kinds); ++i) {
    for (std::size_t j = i + 1; j < std::size(kinds); ++j) {
      EXPECT_NE(failure_words(kinds[i]).heading, failure_words(kinds[j]).heading);
    }
    // The newline and the escape byte must come out as visible text, so that one failure stays one
    // log line.
    const LoadFailure failure{"http://127.0.0.1:9/a\nb", kinds[i], "detail\x1b[2J"};
    const std::string page = load_error_page(failure, "n");
    EXPECT_NE(page.find(std::string(failure_words(kinds[i]).heading)), std::string::npos);
    EXPECT_EQ(load_failure_line(failure), "[window] the page http://127.0.0.1:9/a\\nb did not load: " +
                                              std::string(failure_words(kinds[i]).heading) +
                                              ": detail\\x1b[2J");
  }
  EXPECT_EQ(failure_words(LoadFailureKind::NoAnswer).heading, "The server does not answer");
}

TEST(LoadRetry, TheDelayGrowsAndStopsAtAMinuteAndRetryDropsOnlyTheFragment) {
  EXPECT_EQ(shell::retry_delay(1).count(), 2);
  EXPECT_EQ(shell::retry_delay(2).count(), 4);
  EXPECT_EQ(shell::retry_delay(5).count(), 32);
  // Doubling would give 64 here, so the cap of 60 takes over; the huge attempt number below must
  // reach it without overflowing.
  EXPECT_EQ(shell::retry_delay(6).count(), 60);
  EXPECT_EQ(shell::retry_delay(4000000000U).count(), 60);
  // The cut is at the first '#', and the query stays.
  EXPECT_EQ(shell::retry_link("https://h/p?q=1#frag#more"), "https://h/p?q=1");
  EXPECT_EQ(shell::retry_link("https://h/p"), "https://h/p");
}

}  // namespace
}  // namespace qorva::window
