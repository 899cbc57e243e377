/*
 * Reads a gzip-compressed tar from memory through libarchive and recreates its entries in a
 * staging directory. The loop in extract_release() hands each header to Extraction::entry(), which
 * checks names, type and sizes and passes the work on to EntryWriter; file data flows back through
 * a callback that pulls blocks from the same reader. The reader is a stream, so an entry's data
 * must be consumed before the next header is requested. The first error ends the extraction and
 * leaves what was already written in place, and directory modes and times are applied only once
 * all entries have succeeded.
 */
#include "src/update/extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <memory>

#include "src/update/entry_rules.h"
#include "src/update/entry_writer.h"
#include "src/update/fs_at.h"

namespace qorva::update {
namespace {

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<archive, ReadDeleter>;

// libarchive may have no text for an error, in which case the pointer is null and must not be
// turned into a string.
std::string archive_message(archive* a, const char* fallback) {
  const char* text = archive_error_string(a);
  return text != nullptr && *text != '\0' ? text : fallback;
}

timespec entry_mtime(archive_entry* entry) {
  timespec t{};
  if (archive_entry_mtime_is_set(entry)) {
    t.tv_sec = archive_entry_mtime(entry);
    t.tv_nsec = archive_entry_mtime_nsec(entry);
  } else {
    // UTIME_NOW makes the kernel use the current time and ignore tv_sec, so an entry without a
    // time is stamped when the writer applies it.
    t.tv_nsec = UTIME_NOW;
  }
  return t;
}

// Writes one regular file's data blocks (sparse files arrive as blocks at offsets) and gives it
// its full size; no block may reach past the size the header announced.
Result<void> copy_data(archive* in, int fd, std::uint64_t size, const std::string& shown) {
  std::uint64_t end = 0;
  for (;;) {
    const void* block = nullptr;
    size_t length = 0;
    la_int64_t offset = 0;
    const int rc = archive_read_data_block(in, &block, &length, &offset);
    if (rc == ARCHIVE_EOF) break;
    // ARCHIVE_WARN and milder codes still deliver a usable block; only ARCHIVE_FAILED and
    // ARCHIVE_FATAL lie below it.
    if (rc < ARCHIVE_WARN) return fail(archive_message(in, "cannot read the release archive"));
    // The offset is compared first so that the subtraction cannot wrap. With size 100 and offset
    // 96, a length of 4 passes and 8 fails.
    if (offset < 0 || static_cast<std::uint64_t>(offset) > size || length > size - static_cast<std::uint64_t>(offset)) {
      return fail("archive entry holds more data than its size: " + shown);
    }
    const auto* bytes = static_cast<const char*>(block);
    std::size_t done = 0;
    while (done < length) {
      const ssize_t n = ::pwrite(fd, bytes + done, length - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      // A count of 0 sets no errno and would repeat forever, so it is reported as EIO.
      if (n <= 0) return fail(io_message("write", shown, n < 0 ? errno : EIO));
      done += static_cast<std::size_t>(n);
    }
    end = std::max(end, static_cast<std::uint64_t>(offset) + length);
  }
  // Data may stop short of the size when a sparse file ends in a hole: with size 4096 and a last
  // block ending at 1000, this extends the file with zeros to 4096.
  if (end < size && ::ftruncate(fd, static_cast<off_t>(size)) != 0) return fail(io_message("write", shown, errno));
  return {};
}

class Extraction {
 public:
  Extraction(archive* in, int root, const ExtractOptions& options)
      : in_(in),
        options_(options),
        writer_(root, options.shown_root, EntryOwner{options.owner, options.group}) {}

  // One entry; false when it was the top-level folder's own entry.
  Result<bool> entry(archive_entry* entry) {
    const char* raw = archive_entry_pathname(entry);
    if (raw == nullptr) return fail("archive entry has no path");
    auto parts = entry_components(raw);
    if (!parts) return std::unexpected(parts.error());
    const mode_t type = archive_entry_filetype(entry);
    const char* hardlink = archive_entry_hardlink(entry);
    // A path of one component also ends up empty, so a plain file beside the top-level folder is
    // refused here, while the folder's own entry is skipped.
    if (parts->empty()) {
      if (type == AE_IFDIR && hardlink == nullptr) return false;
      return fail(std::string("archive entry is not inside the top-level folder: ") + raw);
    }
    // The mask drops the setuid, setgid and sticky bits before strip_bits applies: 04777 becomes
    // 0777, then 0775 with the default S_IWOTH.
    const mode_t mode = static_cast<mode_t>(archive_entry_perm(entry)) & 0777 & ~options_.strip_bits;

    // This comes before the switch because a hard link is marked by its target field, whatever
    // file type the entry reports.
    if (hardlink != nullptr) {
      // The target is another path in the archive, so it loses its top-level folder as well:
      // "top/bin/x" is looked up as "bin/x" in staging.
      auto target = entry_components(hardlink);
      if (!target) return std::unexpected(target.error());
      if (target->empty()) return fail(std::string("hard link points outside the update: ") + hardlink);
      if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) {
        return fail(std::string("hard link entry carries data: ") + raw);
      }
      if (auto ok = writer_.hardlink(*parts, *target); !ok) return std::unexpected(ok.error());
      return true;
    }
    switch (type) {
      case AE_IFDIR:
        if (auto ok = writer_.directory(*parts, mode, entry_mtime(entry)); !ok) return std::unexpected(ok.error());
        return true;
      case AE_IFREG: {
        const la_int64_t declared = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
        if (declared < 0) return fail(std::string("archive entry has a negative size: ") + raw);
        const auto size = static_cast<std::uint64_t>(declared);
        // unpacked_ never exceeds the limit, so the subtraction cannot wrap. With a limit of 1000
        // and 900 used, 100 more is accepted and 101 fails before the file is created. Replacing a
        // file gives nothing back to the budget.
        if (size > options_.max_unpacked_bytes - unpacked_) return fail(too_big());
        unpacked_ += size;
        const std::string shown = writer_.shown(*parts, parts->size());
        // Capturing by reference works because file() calls the callback before it returns.
        auto ok = writer_.file(*parts, mode, entry_mtime(entry),
                               [&](int fd) { return copy_data(in_, fd, size, shown); });
        if (!ok) return std::unexpected(ok.error());
        return true;
      }
      case AE_IFLNK: {
        const char* target = archive_entry_symlink(entry);
        if (target == nullptr) return fail(std::string("symbolic link without a target: ") + raw);
        // The depth excludes the link's own name: "top/a/b/l" leaves {a, b, l}, so its parent is 2
        // levels below staging.
        if (auto ok = check_symlink_target(parts->size() - 1, target); !ok) return std::unexpected(ok.error());
        if (auto ok = writer_.symlink(*parts, target, entry_mtime(entry)); !ok) return std::unexpected(ok.error());
        return true;
      }
      default:
        return fail(std::string("archive entry is not a file, directory or link: ") + raw);
    }
  }

  Result<void> finish() { return writer_.finish(); }

  std::string too_big() const {
    return "the release archive unpacks to more than " + size_text(options_.max_unpacked_bytes);
  }

 private:
  archive* in_;
  // Only a reference is kept, so the options must outlive this object.
  const ExtractOptions& options_;
  EntryWriter writer_;
  std::uint64_t unpacked_ = 0;
};

}  // namespace

Result<void> extract_release(std::span<const std::uint8_t> bytes, int staging, const ExtractOptions& options) {
  Reader in(archive_read_new());
  if (!in) return fail("cannot set up the archive reader");
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  archive_read_support_format_gnutar(in.get());
  if (archive_read_open_memory(in.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return fail(archive_message(in.get(), "cannot open the release archive"));
  }

  Extraction extraction(in.get(), staging, options);
  std::uint64_t entries = 0;
  std::size_t written = 0;
  for (bool first = true;; first = false) {
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(in.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) return fail(archive_message(in.get(), "cannot read the release archive"));
    // libarchive also reads an uncompressed tar when just the gzip filter is registered, so the
    // compression has to be checked separately.
    if (first && archive_filter_code(in.get(), 0) != ARCHIVE_FILTER_GZIP) {
      return fail("the release archive is not gzip-compressed");
    }
    // The top-level folder's own entry counts too. With a limit of 3, the fourth header fails
    // before anything is done with it.
    if (++entries > options.max_entries) {
      return fail("the release archive holds more than " + std::to_string(options.max_entries) + " entries");
    }
    auto wanted = extraction.entry(entry);
    if (!wanted) return std::unexpected(wanted.error());
    if (*wanted) ++written;
  }
  // An archive that is empty, or lists just its top-level folder, ends up here with 0.
  if (written == 0) return fail("the release archive holds no files");
  return extraction.finish();
}

Result<void> extract_release(std::span<const std::uint8_t> bytes, const std::string& staging, ExtractOptions options) {
  UniqueFd dir(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return fail(io_message("open the staging directory", staging, errno));
  // `options` is this function's own copy, so filling in the name does not affect the caller.
  if (options.shown_root.empty()) options.shown_root = staging;
  return extract_release(bytes, dir.get(), options);
}

}  // namespace qorva::update
