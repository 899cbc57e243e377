#include "src/update/extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "src/update/entry_rules.h"

namespace qorva::update {
namespace {

// libarchive's disk writer calls umask(umask(0)) when it is created and for every header;
// two extractions at once could otherwise create files with a zero umask.
std::mutex& umask_mutex() {
  static std::mutex m;
  return m;
}

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
using Reader = std::unique_ptr<archive, ReadDeleter>;
using Writer = std::unique_ptr<archive, WriteDeleter>;

std::string archive_message(archive* a, const char* fallback) {
  const char* text = archive_error_string(a);
  return text != nullptr && *text != '\0' ? text : fallback;
}

constexpr int kDiskFlags = ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                           ARCHIVE_EXTRACT_SECURE_SYMLINKS;

// Every existing prefix of the destination must be a real directory: writing below a
// symbolic link (or a file) is refused whatever the link's target.
Result<void> check_parents(const std::string& root, const std::vector<std::string>& parts) {
  std::string path = root;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    path += '/';
    path += parts[i];
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {};  // the rest is created below a real dir
    if (!S_ISDIR(st.st_mode)) return fail("archive entry would be written through a non-directory: " + path);
  }
  return {};
}

// An existing destination may only be overwritten by an entry of the same kind: directory
// onto directory, file onto file. Anything else is a type change that could smuggle a link.
Result<void> check_existing(const std::string& dest, bool entry_is_dir) {
  struct stat st {};
  if (::lstat(dest.c_str(), &st) != 0) return {};
  if (S_ISDIR(st.st_mode) && entry_is_dir) return {};
  if (S_ISREG(st.st_mode) && !entry_is_dir) return {};
  return fail("archive entry replaces an earlier entry of another type: " + dest);
}

// Checks one entry and rewrites its paths below `root`; false means "skip it" (the
// top-level folder's own entry).
Result<bool> prepare_entry(archive_entry* entry, const std::string& root) {
  const char* raw = archive_entry_pathname(entry);
  if (raw == nullptr) return fail("archive entry has no path");
  auto parts = entry_components(raw);
  if (!parts) return std::unexpected(parts.error());
  const mode_t type = archive_entry_filetype(entry);
  const char* hardlink = archive_entry_hardlink(entry);
  if (parts->empty()) {
    if (type == AE_IFDIR && hardlink == nullptr) return false;
    return fail(std::string("archive entry is not inside the top-level folder: ") + raw);
  }
  const std::string dest = join_below(root, *parts);
  if (dest.size() >= PATH_MAX) return fail(std::string("archive entry path is too long: ") + raw);
  if (auto ok = check_parents(root, *parts); !ok) return std::unexpected(ok.error());

  if (hardlink != nullptr) {
    auto target = entry_components(hardlink);
    if (!target) return std::unexpected(target.error());
    if (target->empty()) return fail(std::string("hard link points outside the update: ") + hardlink);
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) {
      return fail(std::string("hard link entry carries data: ") + raw);
    }
    if (auto ok = check_parents(root, *target); !ok) return std::unexpected(ok.error());
    const std::string target_path = join_below(root, *target);
    struct stat st {};
    if (::lstat(target_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      return fail(std::string("hard link target is not an extracted file: ") + hardlink);
    }
    if (auto ok = check_existing(dest, false); !ok) return std::unexpected(ok.error());
    archive_entry_copy_hardlink(entry, target_path.c_str());
  } else {
    switch (type) {
      case AE_IFDIR:
      case AE_IFREG:
        break;
      case AE_IFLNK: {
        const char* target = archive_entry_symlink(entry);
        if (target == nullptr) return fail(std::string("symbolic link without a target: ") + raw);
        if (auto ok = check_symlink_target(parts->size() - 1, target); !ok) return std::unexpected(ok.error());
        break;
      }
      default:
        return fail(std::string("archive entry is not a file, directory or link: ") + raw);
    }
    if (auto ok = check_existing(dest, type == AE_IFDIR); !ok) return std::unexpected(ok.error());
  }

  archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
  archive_entry_xattr_clear(entry);
  archive_entry_acl_clear(entry);
  archive_entry_set_fflags(entry, 0, 0);
  archive_entry_copy_pathname(entry, dest.c_str());
  return true;
}

Result<void> copy_data(archive* in, archive* out) {
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int rc = archive_read_data_block(in, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) return {};
    if (rc < ARCHIVE_WARN) return fail(archive_message(in, "cannot read the release archive"));
    if (archive_write_data_block(out, block, size, offset) < ARCHIVE_OK) {
      return fail(archive_message(out, "cannot write an unpacked file"));
    }
  }
}

}  // namespace

Result<void> extract_release(std::span<const std::uint8_t> bytes, const std::string& staging) {
  char resolved[PATH_MAX];
  if (::realpath(staging.c_str(), resolved) == nullptr) {
    return fail("cannot resolve the staging directory " + staging);
  }
  const std::string root = resolved;

  Reader in(archive_read_new());
  if (!in) return fail("cannot set up the archive reader");
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  archive_read_support_format_gnutar(in.get());
  if (archive_read_open_memory(in.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return fail(archive_message(in.get(), "cannot open the release archive"));
  }

  std::unique_lock lock(umask_mutex());
  Writer out(archive_write_disk_new());
  if (!out) return fail("cannot set up the archive writer");
  archive_write_disk_set_options(out.get(), kDiskFlags);

  std::size_t written = 0;
  for (bool first = true;; first = false) {
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(in.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) return fail(archive_message(in.get(), "cannot read the release archive"));
    if (first && archive_filter_code(in.get(), 0) != ARCHIVE_FILTER_GZIP) {
      return fail("the release archive is not gzip-compressed");
    }
    auto wanted = prepare_entry(entry, root);
    if (!wanted) return std::unexpected(wanted.error());
    if (!*wanted) continue;
    ++written;
    if (archive_write_header(out.get(), entry) < ARCHIVE_OK) {
      return fail(archive_message(out.get(), "cannot unpack an archive entry"));
    }
    if (archive_entry_size(entry) > 0 && archive_entry_hardlink(entry) == nullptr) {
      if (auto ok = copy_data(in.get(), out.get()); !ok) return ok;
    }
    if (archive_write_finish_entry(out.get()) < ARCHIVE_OK) {
      return fail(archive_message(out.get(), "cannot finish an unpacked file"));
    }
  }
  if (archive_write_close(out.get()) < ARCHIVE_OK) {
    return fail(archive_message(out.get(), "cannot finish unpacking"));
  }
  if (written == 0) return fail("the release archive holds no files");
  return {};
}

}  // namespace qorva::update
