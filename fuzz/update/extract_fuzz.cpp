// Unpacks arbitrary bytes as a release archive into a fresh staging directory inside a private
// parent, and stops the run if anything appears in the parent beside staging or a file there
// changes. Inputs are gzip-tar archives; seeds come from tests/unit/update's archive builder.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include "src/update/extract.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string parent = [] {
    std::string pattern = (fs::temp_directory_path() / "qorva-extract-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  const std::string staging = parent + "/staging";
  const std::string sentinel = parent + "/sentinel";
  std::error_code ec;
  fs::remove_all(staging, ec);
  std::ofstream(sentinel) << "unchanged";
  if (::mkdir(staging.c_str(), 0700) != 0) std::abort();

  (void)qorva::update::extract_release(std::span<const std::uint8_t>(data, size), staging);

  std::size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(parent)) {
    ++entries;
    const auto name = entry.path().filename().string();
    if (name != "staging" && name != "sentinel") __builtin_trap();
  }
  std::ifstream in(sentinel);
  std::string text;
  std::getline(in, text);
  if (entries != 2 || text != "unchanged" || !fs::is_directory(fs::symlink_status(staging))) __builtin_trap();
  fs::remove_all(staging, ec);
  return 0;
}
