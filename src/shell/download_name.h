#pragma once
// The file name a download is saved under. The suggested name comes from the server or the page
// (Content-Disposition, the download attribute, the address), so it is cleaned before it names a
// file: one plain name, never a path, a hidden file or a name too long for the file system.
// When that name is taken, the next free one is "stem (1).ext", "stem (2).ext", ...

#include <cstddef>
#include <string>
#include <string_view>

namespace qorva::shell {

// Room left in a 255-byte file name for " (NNNN)" and ".part".
inline constexpr std::size_t kMaxDownloadNameBytes = 200;
// Numbered names tried before a download gives up.
inline constexpr unsigned kMaxDownloadCandidates = 1000;

struct DownloadName {
  std::string stem;       // never empty
  std::string extension;  // "" or ".ext" (".tar.gz" kept whole)

  // The name with number `n`: the plain name for 0, "stem (n).ext" after that.
  std::string candidate(unsigned n) const;
};

// Cleans `suggested`: path separators become "_", control characters and invalid UTF-8 are
// dropped, leading dots and spaces and trailing dots and spaces go, the result is cut to
// kMaxDownloadNameBytes on a character boundary keeping a short extension. An empty result
// becomes "download".
DownloadName clean_download_name(std::string_view suggested);

}  // namespace qorva::shell
