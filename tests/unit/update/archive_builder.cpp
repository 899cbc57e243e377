/*
 * Assembles tar archives in memory from a list of recorded entries. The chained calls merely
 * append records; nothing is encoded until gzip_tar() or plain_tar() has build() replay them
 * through libarchive in call order. A payload for a hard link can't pass through that writer, so
 * plain_tar() patches it into the finished bytes and gzip_tar() then compresses the result with
 * zlib. Both output methods leave the builder unchanged.
 */
#include "tests/unit/update/archive_builder.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace qorva::test {

ArchiveBuilder& ArchiveBuilder::dir(const std::string& path, int mode) {
  entries_.push_back({path, "", "", AE_IFDIR, mode, 1700000000, false});
  return *this;
}
ArchiveBuilder& ArchiveBuilder::file(const std::string& path, const std::string& data, int mode, long mtime) {
  entries_.push_back({path, data, "", AE_IFREG, mode, mtime, false});
  return *this;
}
ArchiveBuilder& ArchiveBuilder::symlink(const std::string& path, const std::string& target) {
  entries_.push_back({path, "", target, AE_IFLNK, 0777, 1700000000, false});
  return *this;
}
ArchiveBuilder& ArchiveBuilder::hardlink(const std::string& path, const std::string& target) {
  // In tar a hard link is no file type of its own: the record stays a regular file, and the last
  // field makes build() set the link target.
  entries_.push_back({path, "", target, AE_IFREG, 0644, 1700000000, true});
  return *this;
}
ArchiveBuilder& ArchiveBuilder::fifo(const std::string& path) {
  entries_.push_back({path, "", "", AE_IFIFO, 0644, 1700000000, false});
  return *this;
}
ArchiveBuilder& ArchiveBuilder::char_device(const std::string& path) {
  entries_.push_back({path, "", "", AE_IFCHR, 0644, 1700000000, false});
  return *this;
}
ArchiveBuilder& ArchiveBuilder::block_device(const std::string& path) {
  entries_.push_back({path, "", "", AE_IFBLK, 0644, 1700000000, false});
  return *this;
}

ArchiveBuilder& ArchiveBuilder::payload_on_hardlink(const std::string& path, const std::string& data) {
  // One payload is kept per builder; a second call replaces the first.
  payload_path_ = path;
  payload_ = data;
  return *this;
}

std::vector<std::uint8_t> ArchiveBuilder::gzip_tar() const {
  // With a payload the tar must be patched before compression, so gzip moves from libarchive to
  // gzip_bytes().
  if (payload_path_.empty()) return build(true);
  return gzip_bytes(plain_tar());
}

std::vector<std::uint8_t> ArchiveBuilder::plain_tar() const {
  auto tar = build(false);
  if (payload_path_.empty()) return tar;
  // Find the ustar header named payload_path_, set its size and checksum, insert the data.
  for (std::size_t at = 0; at + 512 <= tar.size(); at += 512) {
    // A header begins with its zero-terminated name, so this compares the whole name and not a
    // prefix.
    if (std::string(reinterpret_cast<const char*>(&tar[at])) != payload_path_) continue;
    char field[12];
    std::snprintf(field, sizeof field, "%011o", static_cast<unsigned>(payload_.size()));
    // The size field is 11 octal digits and a zero byte: 10 bytes of payload give "00000000012".
    std::memcpy(&tar[at + 124], field, 12);
    // The checksum is defined over the header with its own eight bytes read as blanks, so they are
    // blanked before summing.
    std::memset(&tar[at + 148], ' ', 8);
    unsigned sum = 0;
    for (std::size_t i = 0; i < 512; ++i) sum += tar[at + i];
    std::snprintf(field, sizeof field, "%06o", sum);
    // Six digits and a zero byte are written; the eighth byte stays the blank set above.
    std::memcpy(&tar[at + 148], field, 7);
    // Rounds up to whole 512-byte blocks, zero-filled: 1 byte takes 512, 513 take 1024, and 0 take
    // none.
    std::vector<std::uint8_t> block((payload_.size() + 511) / 512 * 512, 0);
    std::memcpy(block.data(), payload_.data(), payload_.size());
    // Data must directly follow its header. Later entries shift by whole blocks and so stay
    // aligned.
    tar.insert(tar.begin() + static_cast<std::ptrdiff_t>(at + 512), block.begin(), block.end());
    return tar;
  }
  throw std::runtime_error("no entry named " + payload_path_);
}

std::vector<std::uint8_t> gzip_bytes(const std::vector<std::uint8_t>& raw) {
  z_stream z{};
  // 15 is the largest window; adding 16 makes zlib write a gzip wrapper instead of its own.
  if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  // deflateBound() covers the worst case, so one deflate() call with Z_FINISH can take the whole
  // input.
  std::vector<std::uint8_t> out(deflateBound(&z, raw.size()) + 64);
  z.next_in = const_cast<Bytef*>(raw.data());
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

namespace {
// libarchive's write callback; `client` is the vector passed to archive_write_open(). Returning
// the full length reports that everything was consumed.
la_ssize_t append(archive*, void* client, const void* buffer, size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(client);
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  out->insert(out->end(), bytes, bytes + length);
  return static_cast<la_ssize_t>(length);
}
}  // namespace

std::vector<std::uint8_t> ArchiveBuilder::build(bool gzip) const {
  std::vector<std::uint8_t> out;
  archive* a = archive_write_new();
  if (gnu_) {
    archive_write_set_format_gnutar(a);
  } else {
    archive_write_set_format_pax_restricted(a);
  }
  if (gzip) archive_write_add_filter_gzip(a);
  // A last block size of 1 means the output isn't padded to a full record.
  archive_write_set_bytes_in_last_block(a, 1);
  if (archive_write_open(a, &out, nullptr, append, nullptr) != ARCHIVE_OK) {
    throw std::runtime_error(archive_error_string(a));
  }
  for (const auto& e : entries_) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, static_cast<mode_t>(e.mode));
    archive_entry_set_mtime(entry, e.mtime, 0);
    if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.link.c_str());
    if (e.hard) archive_entry_set_hardlink(entry, e.link.c_str());
    if (e.type == AE_IFCHR || e.type == AE_IFBLK) archive_entry_set_rdev(entry, makedev(1, 3));
    // The header announces the size, so it must be set before the header is written. Links and
    // devices carry no data and get 0.
    archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
    if (archive_write_header(a, entry) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
    if (!e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  // Closing writes the end of the archive and flushes the filter through append(), so `out` is
  // complete from here on and not before.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

}  // namespace qorva::test
