/*
 * Turns a suggested download name into a stem and an extension, from which numbered alternatives
 * are formed. Cleaning filters the characters, trims both ends, splits off the extension and only
 * then cuts the stem, so a long name loses stem text and keeps its extension.
 */
#include "src/shell/download_name.h"

#include "lib/base/utf8.h"

namespace qorva::shell {
namespace {

constexpr std::size_t kMaxExtensionBytes = 16;

bool trimmed_char(char c) { return c == '.' || c == ' '; }

// Valid UTF-8 only, no control characters, no separators.
std::string plain_characters(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size();) {
    const Utf8Step step = utf8_step(in, i);
    if (!step.valid) {
      i += step.length;
      continue;
    }
    const auto c = static_cast<unsigned char>(in[i]);
    // U+0080 to U+009F are encoded as C2 80 to C2 9F. Reading the second byte is in range because
    // a valid step starting with C2 has two bytes.
    const bool c1_control = c == 0xC2 && static_cast<unsigned char>(in[i + 1]) < 0xA0;
    if (c == '/' || c == '\\') {
      out += '_';
    } else if (c >= 0x20 && c != 0x7F && !c1_control) {
      out.append(in.substr(i, step.length));
    }
    i += step.length;
  }
  return out;
}

bool short_alphanumeric(std::string_view text) {
  if (text.empty() || text.size() > kMaxExtensionBytes) return false;
  for (char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// Where the extension starts: the last dot, or the one before ".tar.<x>"; npos when the name
// has none worth keeping (no dot, or what follows it is not a short run of letters and digits).
std::size_t extension_start(std::string_view name) {
  // For "a.tar.gz" the last dot is at 5 and "a.tar" ends in ".tar", so the result is 1 and the
  // extension is ".tar.gz".
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || !short_alphanumeric(name.substr(dot + 1))) {
    return std::string_view::npos;
  }
  const std::string_view before = name.substr(0, dot);
  if (before.size() > 4 && before.ends_with(".tar")) return dot - 4;
  return dot;
}

}  // namespace

std::string DownloadName::candidate(unsigned n) const {
  if (n == 0) return stem + extension;
  return stem + " (" + std::to_string(n) + ")" + extension;
}

DownloadName clean_download_name(std::string_view suggested) {
  std::string name = plain_characters(suggested);
  std::size_t first = 0;
  while (first < name.size() && trimmed_char(name[first])) ++first;
  // Trimmed before the split, so "a.txt." still yields ".txt".
  std::size_t last = name.size();
  while (last > first && trimmed_char(name[last - 1])) --last;
  name = name.substr(first, last - first);
  if (name.empty()) return DownloadName{"download", ""};

  DownloadName result;
  const std::size_t ext = extension_start(name);
  if (ext != std::string::npos) {
    result.extension = name.substr(ext);
    name.resize(ext);
  }
  // The extension is at most 21 bytes (".tar" plus a dot and 16 characters), so the subtraction
  // cannot wrap and at least 179 bytes remain.
  result.stem = std::string(utf8_prefix(name, kMaxDownloadNameBytes - result.extension.size()));
  while (!result.stem.empty() && trimmed_char(result.stem.back())) result.stem.pop_back();
  if (result.stem.empty()) result.stem = "download";
  return result;
}

}  // namespace qorva::shell
