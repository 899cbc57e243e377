#pragma once
// Builds gzip-compressed tar archives in memory for the updater tests, including entries a
// well-behaved archiver would never write (absolute paths, links out, devices).

#include <cstdint>
#include <string>
#include <vector>

namespace qorva::test {

// gzip-compresses bytes (zlib, gzip wrapper).
std::vector<std::uint8_t> gzip_bytes(const std::vector<std::uint8_t>& raw);

class ArchiveBuilder {
 public:
  ArchiveBuilder& dir(const std::string& path, int mode = 0755);
  ArchiveBuilder& file(const std::string& path, const std::string& data, int mode = 0644,
                       long mtime = 1700000000);
  ArchiveBuilder& symlink(const std::string& path, const std::string& target);
  // A hard link entry (target is an archive path).
  ArchiveBuilder& hardlink(const std::string& path, const std::string& target);
  ArchiveBuilder& fifo(const std::string& path);
  ArchiveBuilder& char_device(const std::string& path);
  ArchiveBuilder& block_device(const std::string& path);

  // Gives the hard link entry at `path` a payload: ustar writers never do, but a reader may
  // accept one (the hard-link-with-data attack). Applies to gzip_tar() and plain_tar().
  ArchiveBuilder& payload_on_hardlink(const std::string& path, const std::string& data);

  // Writes GNU tar (long names as ././@LongLink entries) instead of pax.
  ArchiveBuilder& gnu() {
    gnu_ = true;
    return *this;
  }

  // gzip + pax (default) or plain, uncompressed tar.
  std::vector<std::uint8_t> gzip_tar() const;
  std::vector<std::uint8_t> plain_tar() const;

 private:
  struct Entry {
    std::string path, data, link;
    unsigned type = 0;
    int mode = 0;
    long mtime = 0;
    bool hard = false;
  };
  std::vector<std::uint8_t> build(bool gzip) const;
  std::vector<Entry> entries_;
  std::string payload_path_, payload_;
  bool gnu_ = false;
};

}  // namespace qorva::test
