// Unpacks arbitrary bytes as a release archive into a fresh staging directory inside a private
// parent, and stops the run if anything appears in the parent beside staging or a file there
// changes.
//
// Input: one mode byte, then the archive. An even mode byte means the rest is a plain tar stream,
// which is gzip-compressed here (stored blocks) before extraction: mutated compressed bytes
// almost never decompress, so this is how the fuzzer reaches the tar headers and the entry rules.
// An odd mode byte passes the rest unchanged (gzip framing, truncated or corrupt streams).
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "src/update/extract.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> gzip_stored(std::span<const std::uint8_t> tar) {
  z_stream z{};
  if (deflateInit2(&z, Z_NO_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(tar.size())));
  z.next_in = const_cast<Bytef*>(tar.data());
  z.avail_in = static_cast<uInt>(tar.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string parent = [] {
    std::string pattern = (fs::temp_directory_path() / "qorva-extract-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  std::vector<std::uint8_t> wrapped;
  if (data[0] % 2 == 0) wrapped = gzip_stored(rest);
  const std::span<const std::uint8_t> archive =
      data[0] % 2 == 0 ? std::span<const std::uint8_t>(wrapped) : rest;

  const std::string staging = parent + "/staging";
  const std::string sentinel = parent + "/sentinel";
  std::error_code ec;
  fs::remove_all(staging, ec);
  std::ofstream(sentinel) << "unchanged";
  if (::mkdir(staging.c_str(), 0700) != 0) std::abort();

  (void)qorva::update::extract_release(archive, staging);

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
