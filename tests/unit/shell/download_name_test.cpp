/*
 * Feeds suggested download names to clean_download_name and checks the stem, extension and
 * numbered candidates that come back. Candidate 0 is the cleaned name itself; candidate 1 puts "
 * (1)" between stem and extension, or at the end when there is no extension.
 */
#include "src/shell/download_name.h"

#include <gtest/gtest.h>

#include <string>

namespace qorva::shell {
namespace {

struct NameCase {
  std::string suggested;
  std::string first;   // candidate 0
  std::string second;  // candidate 1
};

TEST(DownloadName, CleansSuggestedNamesIntoOnePlainVisibleFile) {
  // Leading dots go and slashes become underscores, so "../../etc/passwd" gives "_.._etc_passwd";
  // a name with nothing left, like "..", becomes "download". The NUL row passes its length because
  // a plain literal would end at the NUL. The c1 row is split so that the "c" of "control" does
  // not join the hex escape.
  const NameCase cases[] = {
      {"report.txt", "report.txt", "report (1).txt"},
      {"archive.tar.gz", "archive.tar.gz", "archive (1).tar.gz"},
      {"no-extension", "no-extension", "no-extension (1)"},
      {".bashrc", "bashrc", "bashrc (1)"},
      {"...hidden.txt", "hidden.txt", "hidden (1).txt"},
      {"../../etc/passwd", "_.._etc_passwd", "_.._etc_passwd (1)"},
      {"a\\b/c.txt", "a_b_c.txt", "a_b_c (1).txt"},
      {std::string("nul\0and\x01\x1f\x7f.txt", 14), "nuland.txt", "nuland (1).txt"},
      {"c1\xc2\x85"
       "control.txt",
       "c1control.txt", "c1control (1).txt"},
      {"bad\xff\xfe"
       "utf8.txt",
       "badutf8.txt", "badutf8 (1).txt"},
      {"trailing dots. . .", "trailing dots", "trailing dots (1)"},
      {"", "download", "download (1)"},
      {"..", "download", "download (1)"},
      {"/", "_", "_ (1)"},
      {".txt", "txt", "txt (1)"},
      {"name.averyveryverylongextension", "name.averyveryverylongextension",
       "name.averyveryverylongextension (1)"},
      {"ünïcode é.pdf", "ünïcode é.pdf", "ünïcode é (1).pdf"},
      {"v1.2 notes", "v1.2 notes", "v1.2 notes (1)"},
  };
  for (const auto& c : cases) {
    const DownloadName name = clean_download_name(c.suggested);
    EXPECT_EQ(name.candidate(0), c.first) << c.suggested;
    EXPECT_EQ(name.candidate(1), c.second) << c.suggested;
  }
}

TEST(DownloadName, LongNamesAreCutOnACharacterBoundaryAndKeepTheirExtension) {
  std::string long_stem;
  for (int i = 0; i < 150; ++i) long_stem += "é";  // 300 bytes
  const DownloadName name = clean_download_name(long_stem + ".pdf");
  EXPECT_EQ(name.extension, ".pdf");
  EXPECT_LE(name.candidate(0).size(), kMaxDownloadNameBytes);
  // Each "é" is two bytes, so an odd size would mean the cut fell inside one.
  EXPECT_EQ(name.stem.size() % 2, 0U);  // whole two-byte characters only
  // With the largest number and the partial file's suffix it still fits a 255-byte name.
  EXPECT_LE((name.candidate(kMaxDownloadCandidates) + ".part").size(), 255U);
}

}  // namespace
}  // namespace qorva::shell
