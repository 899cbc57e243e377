/*
 * Builds a gzip-compressed pax tar at the given path with libarchive, from bytes generated in
 * memory. One 512 KiB buffer is refilled for each file and handed to the add lambda, which writes
 * an entry's header and then its data. The generator starts from a fixed seed, so equal targets
 * give equal file contents. Directory entries go in before the files they hold, and the returned
 * size is read from disk once the archive is closed.
 */
#include "bench/update/release_maker.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace qorva::bench {

std::uint64_t make_release_archive(const std::string& path, std::uint64_t target_bytes) {
  // A file counts as 524288 * 56 / 100 = 293601 compressed bytes, so a 200 MiB target gives 714 +
  // 1 = 715 files.
  constexpr std::size_t kFile = 512 * 1024;
  // Per file: 60% bytes from a 16-symbol alphabet (compresses to about half, like machine
  // code), 20% random (like compressed images), 20% text: about 0.56 of a file after gzip.
  const std::size_t files = static_cast<std::size_t>(target_bytes / (kFile * 56 / 100)) + 1;
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_add_filter_gzip(a);
  archive_write_set_filter_option(a, "gzip", "compression-level", "1");
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK)
    throw std::runtime_error(archive_error_string(a));
  // Must not be zero: xorshift would then yield zeros for ever.
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  std::vector<char> data(kFile);
  const std::string text = "QORVA Studio resource line: the quick brown fox jumps over the lazy dog.\n";
  auto add = [&](const std::string& name, unsigned type, std::size_t size) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, type);
    archive_entry_set_perm(e, type == AE_IFDIR ? 0755 : 0644);
    archive_entry_set_mtime(e, 1700000000, 0);
    // The tar header carries the size, so it is set before the header is written.
    archive_entry_set_size(e, static_cast<la_int64_t>(size));
    if (archive_write_header(a, e) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
    if (size > 0) archive_write_data(a, data.data(), size);
    archive_entry_free(e);
  };
  add("QORVA Studio/", AE_IFDIR, 0);
  // With 715 files this makes res0 to res14, and the last, file714, goes into res14.
  for (std::size_t d = 0; d < files / 50 + 1; ++d)
    add("QORVA Studio/res" + std::to_string(d) + "/", AE_IFDIR, 0);
  for (std::size_t i = 0; i < files; ++i) {
    const std::size_t code_part = kFile * 6 / 10, random_part = kFile * 8 / 10;
    for (std::size_t at = 0; at + 8 <= random_part; at += 8) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      std::uint64_t word = state;
      // Keeps the low four bits of each byte, hence 16 possible values.
      if (at < code_part) word &= 0x0f0f0f0f0f0f0f0full;
      __builtin_memcpy(&data[at], &word, 8);
    }
    for (std::size_t at = random_part; at < kFile; ++at) data[at] = text[at % text.size()];
    add("QORVA Studio/res" + std::to_string(i / 50) + "/file" + std::to_string(i) + ".bin", AE_IFREG, kFile);
  }
  // Closing writes out the last compressed data, so stat must come after it.
  archive_write_close(a);
  archive_write_free(a);
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("no archive written");
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace qorva::bench
