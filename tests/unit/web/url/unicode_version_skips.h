#pragma once
// Conformance cases that fail only because Debian's ICU 72 implements Unicode 15.0 IDNA
// data, older than the Unicode version the test data was made with. A listed case is skipped
// with the reason of the changed code point it holds, and only while the ICU built against
// is older than the first ICU release with the newer data (ICU 74: Unicode 15.1,
// ICU 76: Unicode 16.0, ICU 78: Unicode 17.0).

#include <unicode/uvernum.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <set>
#include <string>

namespace qorva::web::test {

struct UnicodeChange {
  char32_t first, last;
  int fixed_in_icu;
  const char* what;
};

inline constexpr UnicodeChange kUnicodeChanges[] = {
    {0x10A0, 0x10CD, 74,
     "Unicode 15.1 maps Georgian capital letters to their small forms; 15.0 disallows them"},
    {0x1E9E, 0x1E9E, 74, "Unicode 15.1 maps LATIN CAPITAL LETTER SHARP S to U+00DF; 15.0 maps it to \"ss\""},
    {0x115F, 0x1160, 74, "Unicode 15.1 ignores the Hangul fillers; 15.0 disallows them"},
    {0x3164, 0x3164, 74, "Unicode 15.1 ignores HANGUL FILLER; 15.0 disallows it"},
    {0xFFA0, 0xFFA0, 74, "Unicode 15.1 ignores HALFWIDTH HANGUL FILLER; 15.0 disallows it"},
    {0x17B4, 0x17B5, 74, "Unicode 15.1 ignores the Khmer inherent vowels; 15.0 disallows them"},
    {0x180B, 0x180F, 74,
     "Unicode 15.1 ignores the Mongolian variation selectors and vowel separator; 15.0 disallows U+180E"},
    {0x206A, 0x206F, 74,
     "Unicode 15.1 ignores the deprecated format characters U+206A..U+206F; 15.0 disallows them"},
    {0x1D173, 0x1D17A, 74, "Unicode 15.1 ignores the musical symbol format characters; 15.0 disallows them"},
    {0x04C0, 0x04C0, 76, "Unicode 16.0 maps CYRILLIC LETTER PALOCHKA to U+04CF; 15.0 disallows it"},
    {0x2132, 0x2132, 76, "Unicode 16.0 maps TURNED CAPITAL F to U+214E; 15.0 disallows it"},
    {0x2183, 0x2183, 76, "Unicode 16.0 maps ROMAN NUMERAL REVERSED ONE HUNDRED to U+2184; 15.0 disallows it"},
    {0x2F868, 0x2F868, 76,
     "Unicode 16.0 corrected the mapping of U+2F868 to U+36FC; 15.0 maps it to U+2136A"},
    {0x323B0, 0x3347F, 78, "Unicode 17.0 assigned CJK Extension J; 15.0 has these code points unassigned"},
};

// Decodes well-formed UTF-8 (the test data is); returns the code points.
inline std::u32string decode_utf8(const std::string& s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1Fu) : len == 3 ? (b & 0x0Fu) : (b & 0x07u);
    for (std::size_t k = 1; k < len && i + k < s.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
    out.push_back(cp);
    i += len;
  }
  return out;
}

struct UnicodeVersionSkip {
  bool listed_cause_found;            // the input holds a code point whose IDNA data changed
  std::optional<std::string> reason;  // set while the ICU in use predates the change
};

inline UnicodeVersionSkip unicode_version_skip(const std::string& input) {
  for (char32_t cp : decode_utf8(input)) {
    for (const UnicodeChange& change : kUnicodeChanges) {
      if (cp < change.first || cp > change.last) continue;
      if (U_ICU_VERSION_MAJOR_NUM >= change.fixed_in_icu) return {true, std::nullopt};
      char where[16];
      std::snprintf(where, sizeof where, "U+%04X", static_cast<unsigned>(cp));
      return {true, std::string("Debian's ICU " U_ICU_VERSION " has Unicode 15.0 IDNA data: ") + change.what +
                        " (" + where + ")"};
    }
  }
  return {false, std::nullopt};
}

// Indices (positions in the JSON array) of the cases that differ under ICU 72.
inline const std::set<std::size_t> kToAsciiUnicodeVersionCases = {65, 73, 80, 81, 82, 86, 87};
inline const std::set<std::size_t> kIdnaTestV2UnicodeVersionCases = {
    66,   67,   357,  398,  399,  525,  526,  528,  532,  535,  538,  661,  662,  664,  666,
    669,  670,  674,  676,  951,  952,  956,  1072, 1073, 1172, 1173, 1280, 1281, 1282, 1283,
    1338, 1339, 1380, 1381, 1397, 1398, 1559, 1561, 1563, 1714, 1715, 1760, 1761, 1773, 1775,
    1780, 1793, 1794, 1825, 1828, 1829, 1832, 1833, 1836, 1837, 1841, 1842, 1843, 1844, 1914,
    1915, 1989, 1993, 2031, 2337, 2338, 2435, 2528, 2529, 2577, 2579, 2581, 2584, 2585,
};

}  // namespace qorva::web::test
