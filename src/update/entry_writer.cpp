/*
 * Turns checked archive entries into directories, files and links below one root descriptor. The
 * entry methods get the parent directory's descriptor from a one-slot cache, or by a walk from the
 * root on a miss, and create the last component relative to it. Files and symbolic links get their
 * metadata at once, while directories are only recorded and stay at mode 0700. finish() then works
 * through those records, so it has to come after the last entry: a directory already made
 * read-only could refuse new children, and new children would change its time.
 */
#include "src/update/entry_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "src/update/fs_at.h"

namespace qorva::update {
namespace {

// Takes the first `count` components: {"a", "b", "c"} with 2 gives "a/b", and 0 gives "".
// remember_dir() uses the result as a map key, which is unambiguous because components come from
// splitting at '/' and so contain none.
std::string join(const Parts& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out;
}

// The lengths must match as well: a cached {"a"} is no hit for {"a", "b"}, since the descriptor
// belongs to exactly one directory.
bool same_prefix(const Parts& cached, const Parts& parts, std::size_t count) {
  if (cached.size() != count) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (cached[i] != parts[i]) return false;
  }
  return true;
}

// What is at `name` below `dir`, not following a link; 0 when nothing is.
mode_t type_at(int dir, const std::string& name) {
  struct stat st {};
  // Any failure gives 0, not just a missing name. directory() then tries mkdirat, which reports
  // the reason, and the other callers treat 0 as "not a regular file" and fail.
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  return st.st_mode & S_IFMT;
}

}  // namespace

EntryWriter::EntryWriter(int root, std::string shown_root, EntryOwner owner)
    : root_(root), shown_root_(std::move(shown_root)), owner_(owner) {}

std::string EntryWriter::shown(const Parts& parts, std::size_t count) const {
  return join(parts, count) + " in " + shown_root_;
}

// Parents are recorded before their children, because walk() goes from the top down and
// directory() obtains its parent first. Updating a record in place keeps that order: "a/b/f"
// records "a" and "a/b" with 0755 and no time, and a later entry for "a" changes the mode and time
// of record 0 without moving it behind "a/b".
void EntryWriter::remember_dir(const Parts& parts, std::size_t count, mode_t mode, std::optional<timespec> mtime) {
  const std::string key = join(parts, count);
  if (auto it = dir_index_.find(key); it != dir_index_.end()) {
    if (mtime) {  // the archive's own entry wins over an earlier implied parent
      dirs_[it->second].mode = mode;
      dirs_[it->second].mtime = mtime;
    }
    return;
  }
  dir_index_.emplace(key, dirs_.size());
  dirs_.push_back(DirRecord{Parts(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(count)), mode, mtime});
}

// With a `count` of 0 the loop does not run and the result holds no descriptor, so callers must
// use root_ themselves in that case.
Result<UniqueFd> EntryWriter::walk(const Parts& parts, std::size_t count, bool create) {
  UniqueFd current;
  int at = root_;
  for (std::size_t i = 0; i < count; ++i) {
    int fd = open_dir_at(at, parts[i]);
    if (fd == -ENOENT && create) {
      // EEXIST is no failure here, because the open that follows decides whether the existing
      // thing is a directory. Mode 0700 lets the writer fill it until finish() applies the
      // recorded mode.
      if (::mkdirat(at, parts[i].c_str(), 0700) != 0 && errno != EEXIST) {
        return fail(io_message("create the directory", shown(parts, i + 1), errno));
      }
      remember_dir(parts, i + 1, 0755, std::nullopt);
      fd = open_dir_at(at, parts[i]);
    }
    // A file in the way gives ENOTDIR; for a link, systems differ in which of the two errors they
    // return.
    if (fd == -ELOOP || fd == -ENOTDIR) {
      return fail("archive entry would be written through a non-directory: " + shown(parts, i + 1));
    }
    if (fd < 0) return fail(io_message("open the directory", shown(parts, i + 1), -fd));
    // The previous level's descriptor is given up only now, since `at` referred to it while this
    // level was being opened.
    current.reset(fd);
    at = fd;
  }
  return current;
}

// Archives tend to list a folder's entries together, so one remembered directory saves most walks.
// It cannot go stale, as this class never removes a directory, and a failed walk leaves the old
// cache entry in place.
Result<int> EntryWriter::parent(const Parts& parts, std::size_t count, bool create) {
  if (count == 0) return root_;
  if (cached_fd_ && same_prefix(cached_parts_, parts, count)) return cached_fd_.get();
  auto fd = walk(parts, count, create);
  if (!fd) return std::unexpected(fd.error());
  cached_fd_ = std::move(*fd);
  cached_parts_.assign(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(count));
  return cached_fd_.get();
}

Result<void> EntryWriter::set_owner_at(int dir, const std::string& name, const Parts& parts) {
  if (!owner_.uid && !owner_.gid) return {};
  // An id of -1 tells chown to leave that half alone, so an owner can be set without a group and
  // the other way round.
  const uid_t uid = owner_.uid.value_or(static_cast<uid_t>(-1));
  const gid_t gid = owner_.gid.value_or(static_cast<gid_t>(-1));
  if (::fchownat(dir, name.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail(io_message("set the owner of", shown(parts, parts.size()), errno));
  }
  return {};
}

// `parts` must not be empty, or size() - 1 would wrap. An existing directory is accepted and only
// its record changes, so the last entry for a path decides its mode and time.
Result<void> EntryWriter::directory(const Parts& parts, mode_t mode, timespec mtime) {
  auto dir = parent(parts, parts.size() - 1, true);
  if (!dir) return std::unexpected(dir.error());
  const std::string& name = parts.back();
  const mode_t existing = type_at(*dir, name);
  if (existing == 0) {
    if (::mkdirat(*dir, name.c_str(), 0700) != 0) {
      return fail(io_message("create the directory", shown(parts, parts.size()), errno));
    }
  } else if (existing != S_IFDIR) {
    return fail("archive entry replaces an earlier entry of another type: " + shown(parts, parts.size()));
  }
  remember_dir(parts, parts.size(), mode, mtime);
  return {};
}

Result<void> EntryWriter::file(const Parts& parts, mode_t mode, timespec mtime,
                               const std::function<Result<void>(int fd)>& fill) {
  auto dir = parent(parts, parts.size() - 1, true);
  if (!dir) return std::unexpected(dir.error());
  const std::string& name = parts.back();
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  // O_EXCL fails on any existing name, even a dangling link, so data never goes into something
  // already there. The file stays at 0600 until its contents are complete.
  UniqueFd fd(::openat(*dir, name.c_str(), kFlags, 0600));
  if (!fd && errno == EEXIST) {
    // A later entry for the same file replaces it; any other kind of thing stays and fails.
    if (type_at(*dir, name) != S_IFREG) {
      return fail("archive entry replaces an earlier entry of another type: " + shown(parts, parts.size()));
    }
    // Unlinking instead of truncating leaves other hard links to the old file with their contents;
    // truncation would change the data under all its names.
    if (::unlinkat(*dir, name.c_str(), 0) != 0) {
      return fail(io_message("replace", shown(parts, parts.size()), errno));
    }
    fd.reset(::openat(*dir, name.c_str(), kFlags, 0600));
  }
  if (!fd) return fail(io_message("create the file", shown(parts, parts.size()), errno));
  if (auto ok = fill(fd.get()); !ok) return ok;
  if (owner_.uid || owner_.gid) {
    if (::fchown(fd.get(), owner_.uid.value_or(static_cast<uid_t>(-1)), owner_.gid.value_or(static_cast<gid_t>(-1))) != 0) {
      return fail(io_message("set the owner of", shown(parts, parts.size()), errno));
    }
  }
  if (::fchmod(fd.get(), mode) != 0) return fail(io_message("set the mode of", shown(parts, parts.size()), errno));
  const timespec times[2] = {mtime, mtime};
  // The time must follow fill(), because writing data updates it.
  if (::futimens(fd.get(), times) != 0) return fail(io_message("set the time of", shown(parts, parts.size()), errno));
  // A delayed write error (a full disk on some file systems) shows only here.
  if (::close(fd.release()) != 0) return fail(io_message("write", shown(parts, parts.size()), errno));
  return {};
}

Result<void> EntryWriter::symlink(const Parts& parts, const std::string& target, timespec mtime) {
  auto dir = parent(parts, parts.size() - 1, true);
  if (!dir) return std::unexpected(dir.error());
  const std::string& name = parts.back();
  if (::symlinkat(target.c_str(), *dir, name.c_str()) != 0) {
    if (errno == EEXIST) {
      return fail("archive entry replaces an earlier entry of another type: " + shown(parts, parts.size()));
    }
    return fail(io_message("create the link", shown(parts, parts.size()), errno));
  }
  if (auto ok = set_owner_at(*dir, name, parts); !ok) return ok;
  const timespec times[2] = {mtime, mtime};
  if (::utimensat(*dir, name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail(io_message("set the time of", shown(parts, parts.size()), errno));
  }
  return {};
}

// The target is checked before the link's own parents are made, so a missing target leaves no new
// directories behind.
Result<void> EntryWriter::hardlink(const Parts& parts, const Parts& target) {
  // The target's directory is walked without creating anything and held apart from the cache.
  auto target_walk = walk(target, target.size() - 1, false);
  if (!target_walk) return fail("hard link target is not an extracted file: " + join(target, target.size()));
  // A target directly below the root has no directory components, so the walk above returned no
  // descriptor.
  const int target_dir = target.size() == 1 ? root_ : target_walk->get();
  const std::string& target_name = target.back();
  if (type_at(target_dir, target_name) != S_IFREG) {
    return fail("hard link target is not an extracted file: " + join(target, target.size()));
  }
  auto dir = parent(parts, parts.size() - 1, true);
  if (!dir) return std::unexpected(dir.error());
  const std::string& name = parts.back();
  // The new name shares the target's inode, so the mode, owner and time that file() set already
  // apply to it.
  if (::linkat(target_dir, target_name.c_str(), *dir, name.c_str(), 0) == 0) return {};
  if (errno != EEXIST) return fail(io_message("create the link", shown(parts, parts.size()), errno));
  if (type_at(*dir, name) != S_IFREG) {
    return fail("archive entry replaces an earlier entry of another type: " + shown(parts, parts.size()));
  }
  if (::unlinkat(*dir, name.c_str(), 0) != 0) return fail(io_message("replace", shown(parts, parts.size()), errno));
  if (::linkat(target_dir, target_name.c_str(), *dir, name.c_str(), 0) != 0) {
    return fail(io_message("create the link", shown(parts, parts.size()), errno));
  }
  return {};
}

// Going backwards through dirs_ visits children first because parents are recorded earlier: {a,
// a/b, c} is handled as c, a/b, a. When "a/b" is walked, "a" still has 0700 and can be entered.
Result<void> EntryWriter::finish() {
  cached_fd_.reset();
  cached_parts_.clear();
  // Children before parents: a parent that becomes read-only must not block its children.
  for (auto it = dirs_.rbegin(); it != dirs_.rend(); ++it) {
    // Walking again from the root avoids holding a descriptor for every recorded directory, which
    // could exceed the process limit.
    auto fd = walk(it->parts, it->parts.size(), false);
    if (!fd) return std::unexpected(fd.error());
    if (owner_.uid || owner_.gid) {
      if (::fchown(fd->get(), owner_.uid.value_or(static_cast<uid_t>(-1)), owner_.gid.value_or(static_cast<gid_t>(-1))) != 0) {
        return fail(io_message("set the owner of", shown(it->parts, it->parts.size()), errno));
      }
    }
    if (::fchmod(fd->get(), it->mode) != 0) {
      return fail(io_message("set the mode of", shown(it->parts, it->parts.size()), errno));
    }
    if (it->mtime) {
      const timespec times[2] = {*it->mtime, *it->mtime};
      if (::futimens(fd->get(), times) != 0) {
        return fail(io_message("set the time of", shown(it->parts, it->parts.size()), errno));
      }
    }
  }
  return {};
}

}  // namespace qorva::update
