/*
 * Creates work directories with random names below a parent descriptor and clears away those that
 * an ended run left behind. Creation and cleanup meet in two places: the name pattern picks what
 * cleanup looks at, and the flock on the open directory decides what it may delete. That lock
 * lasts as long as the returned descriptor, so a caller must keep PrivateDir::fd open while it
 * uses the directory. The two lookups at the end prefer the environment and fall back to a fixed
 * path or the account entry.
 */
#include "src/update/private_dirs.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "src/update/fs_at.h"

namespace qorva::update {
namespace {

constexpr std::size_t kSuffix = 6;

std::string random_suffix() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string out;
  while (out.size() < kSuffix) {
    unsigned char bytes[16];
    if (::getentropy(bytes, sizeof bytes) != 0) continue;
    // One round offers 16 candidates for 6 places. Byte 61 gives '9', 62 wraps round to 'a', and
    // 250 is skipped.
    for (unsigned char b : bytes) {
      // 62 * 4 = 248: reject the top values so every symbol is equally likely.
      if (b < 248 && out.size() < kSuffix) out += kAlphabet[b % 62];
    }
  }
  return out;
}

bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

Result<PrivateDir> make_private_dir(int parent, const std::string& parent_path, const std::string& prefix) {
  int err = 0;
  std::string name;
  for (int attempt = 0; attempt < 16; ++attempt) {
    name = prefix + random_suffix();
    // mkdirat fails on a name that is taken by an entry of whatever kind, so success proves that
    // this call made the directory.
    if (::mkdirat(parent, name.c_str(), 0700) == 0) {
      const std::string path = (parent_path == "/" ? "" : parent_path) + "/" + name;
      const int fd = open_dir_at(parent, name);
      if (fd < 0) return fail(io_message("open the directory", path, -fd));
      PrivateDir dir{name, path, UniqueFd(fd)};
      // Nothing else knows the name yet, so the lock is free.
      ::flock(dir.fd.get(), LOCK_EX | LOCK_NB);
      // mkdir applies the umask; the mode is set outright instead, without touching the umask.
      ::fchmod(dir.fd.get(), 0700);
      return dir;
    }
    err = errno;
    // Only a taken name is worth another draw; a missing right or a full disk would fail the same
    // way again.
    if (err != EEXIST) break;
  }
  return fail(io_message("create the directory", (parent_path == "/" ? "" : parent_path) + "/" + name, err));
}

bool is_private_dir_name(const std::string& name) {
  for (const std::string prefix : {kBackupPrefix, kStagingPrefix}) {
    if (name.size() != prefix.size() + kSuffix || !name.starts_with(prefix)) continue;
    bool ok = true;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) ok = ok && alnum(name[i]);
    if (ok) return true;
  }
  return false;
}

int remove_leftover_dirs(int parent, uid_t owner) {
  std::vector<std::string> names;
  {
    // closedir also closes the descriptor given to fdopendir, so the stream gets a duplicate and
    // the caller's `parent` stays open.
    const int copy = ::dup(parent);
    if (copy < 0) return 0;
    DIR* stream = ::fdopendir(copy);
    if (stream == nullptr) {
      ::close(copy);
      return 0;
    }
    while (const dirent* entry = ::readdir(stream)) {
      if (is_private_dir_name(entry->d_name)) names.emplace_back(entry->d_name);
    }
    ::closedir(stream);
  }
  int removed = 0;
  // The names were collected first so that removals do not change the directory while readdir
  // walks it.
  for (const auto& name : names) {
    struct stat st{};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode) || st.st_uid != owner) continue;
    UniqueFd dir(open_dir_at(parent, name));
    if (!dir) continue;
    // `dir` keeps the lock until the end of this iteration, so it is still held during the
    // removal.
    if (::flock(dir.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a running installation's
    remove_tree_at(parent, name);
    ++removed;
  }
  return removed;
}

std::string temp_directory() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? std::string(tmp) : std::string("/tmp");
}

std::optional<std::string> home_directory() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return std::string(home);
  struct passwd pw{};
  struct passwd* found = nullptr;
  char buf[4096];
  // getpwuid_r also returns 0 when the user has no entry, hence the test of `found`. The strings
  // lie in `buf`, so the path is copied out.
  if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return std::string(found->pw_dir);
  }
  return std::nullopt;
}

}  // namespace qorva::update
