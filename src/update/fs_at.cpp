/*
 * Opens, checks, writes, reads and removes files and directories, mostly relative to open
 * descriptors, so that a symbolic link met on the way is refused or removed as a link, not
 * followed. The two single-step openers return a negated errno, which open_dir_path turns into a
 * message; functions returning Result carry finished text. Removal is best effort and reports
 * nothing.
 */
#include "src/update/fs_at.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace qorva::update {

std::string io_message(const std::string& what, const std::string& path, int err) {
  return "cannot " + what + " " + path + ": " + std::strerror(err);
}

// Returns a descriptor the caller must close, or the negated errno, so one int carries both
// results.
int open_dir_at(int dir, const std::string& name) {
  const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  return fd >= 0 ? fd : -errno;
}

namespace {

// A directory on the way to the one asked for is only walked through: O_PATH opens it without
// reading it, so a process confined to a few places (the update process) may pass through
// directories it may not list. A link there is refused with ELOOP, as a plain open would.
int pass_through_dir_at(int dir, const std::string& name) {
  const int fd = ::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return fd;
  const int err = errno;
  struct stat st{};
  if (err == ENOTDIR && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    return -ELOOP;
  return -err;
}

}  // namespace

// Hands each level, the root included, to check through its open descriptor before anything below
// it is opened. For "/opt/app/" the root and opt are opened with O_PATH and app with O_RDONLY, so
// the returned descriptor can be listed.
Result<UniqueFd> open_dir_path(const std::string& path, DirCheck check) {
  if (path.empty() || path.front() != '/') return fail("not an absolute path: " + path);
  const bool root_only = path.find_first_not_of('/') == std::string::npos;
  UniqueFd current(::open("/", (root_only ? O_RDONLY : O_PATH) | O_DIRECTORY | O_CLOEXEC));
  if (!current) return fail(io_message("open", "/", errno));
  std::string walked = "/";
  const auto checked = [&](const UniqueFd& fd) -> Result<void> {
    if (check == nullptr) return {};
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return fail(io_message("read the metadata of", walked, errno));
    return check(walked, st);
  };
  if (auto ok = checked(current); !ok) return std::unexpected(ok.error());
  std::size_t at = 1;
  while (at < path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return fail("path climbs with '..': " + path);
    walked += (walked.size() > 1 ? "/" : "") + part;
    // Trailing slashes and "." components are not further levels: in "/opt/app/." the component
    // app is still the last.
    const bool last = path.find_first_not_of("/.", at) == std::string::npos;
    const int fd = last ? open_dir_at(current.get(), part) : pass_through_dir_at(current.get(), part);
    if (fd < 0) return fail(io_message("open the directory", walked, -fd));
    current.reset(fd);
    if (auto ok = checked(current); !ok) return std::unexpected(ok.error());
  }
  return current;
}

Result<void> only_root_may_change(const std::string& path, const struct stat& st) {
  if (st.st_uid != 0) return fail(path + " is not owned by root");
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return fail(path + " may be changed by users other than root");
  return {};
}

// Examines every prefix from the top down: "/usr/bin/x" gives "/", "/usr", "/usr/bin" and
// "/usr/bin/x". One level writable by others fails the whole path, since whoever can write to a
// directory can replace what lies in it. With file set the last level must be a regular file,
// otherwise a directory.
Result<void> only_root_may_change_path(const std::string& path, bool file) {
  if (path.empty() || path.front() != '/') return fail("not an absolute path: " + path);
  std::vector<std::string> levels = {"/"};
  for (std::size_t at = 1; at <= path.size();) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return fail("path climbs with '..': " + path);
    levels.push_back((levels.back() == "/" ? "" : levels.back()) + "/" + part);
  }
  for (std::size_t i = 0; i < levels.size(); ++i) {
    struct stat st{};
    if (::lstat(levels[i].c_str(), &st) != 0)
      return fail(io_message("read the metadata of", levels[i], errno));
    const bool last = i + 1 == levels.size();
    if (S_ISLNK(st.st_mode)) return fail(levels[i] + " is a symbolic link");
    if (last && file ? !S_ISREG(st.st_mode) : !S_ISDIR(st.st_mode)) {
      return fail(levels[i] + (last && file ? " is not a regular file" : " is not a directory"));
    }
    if (auto ok = only_root_may_change(levels[i], st); !ok) return ok;
  }
  return {};
}

// O_EXCL makes an existing name an error, even a dangling link, so nothing already there is
// overwritten.
Result<void> write_new_file_at(int dir, const std::string& name, std::string_view bytes,
                               const std::string& shown) {
  UniqueFd fd(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return fail(io_message("create", shown, errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(io_message("write", shown, n < 0 ? errno : EIO));
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts too.
  if (::close(fd.release()) != 0) return fail(io_message("write", shown, errno));
  return {};
}

// Type, owner and size come from the open descriptor, so they describe the very file that is then
// read. Reading starts at the descriptor's current offset, which must be zero, because fewer bytes
// than st_size count as a change. An empty file gives an empty string.
Result<std::string> read_owned_file(int fd, uid_t owner, std::uint64_t max_bytes, const std::string& refused,
                                    const std::string& shown) {
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != owner ||
      static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    return fail(refused);
  }
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(io_message("read", shown, errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got != bytes.size()) return fail(shown + " changed while it was read");
  return bytes;
}

namespace {

// Empties dir but leaves dir itself. Failures are passed over, so an entry that cannot be removed
// stays, and its parent directories with it.
void remove_below(int dir, int depth) {
  // Names first, then removal: the directory stream is closed before descending, so a deep
  // tree holds one descriptor per level and no more.
  std::vector<std::string> names;
  {
    // closedir also closes the descriptor given to fdopendir, so the stream gets a duplicate and
    // dir stays open for the unlinkat calls below.
    const int copy = ::dup(dir);
    if (copy < 0) return;
    DIR* stream = ::fdopendir(copy);
    if (stream == nullptr) {
      ::close(copy);
      return;
    }
    while (const dirent* entry = ::readdir(stream)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(stream);
  }
  for (const auto& name : names) {
    if (::unlinkat(dir, name.c_str(), 0) == 0) continue;
    // Unlinking a directory this way fails with EISDIR on Linux and EPERM under POSIX; after other
    // errors there is no point in descending.
    if (errno != EISDIR && errno != EPERM) continue;
    if (depth <= 0) continue;
    const int child = open_dir_at(dir, name);
    if (child < 0) continue;
    remove_below(child, depth - 1);
    ::close(child);
    ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
  }
}

}  // namespace

void remove_tree_at(int dir, const std::string& name) {
  // This removes a file or a symbolic link, the link itself and not its target. A directory makes
  // the call fail and is emptied below first.
  if (::unlinkat(dir, name.c_str(), 0) == 0) return;
  const int fd = open_dir_at(dir, name);
  if (fd < 0) return;
  // Archive paths are at most 4095 bytes, so no tree of ours is deeper than this.
  remove_below(fd, 2100);
  ::close(fd);
  ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
}

// "/a" gives "/" and "a", "a" gives "." and "a", and "dir/" gives "dir" with an empty name.
PathParts split_path(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace qorva::update
