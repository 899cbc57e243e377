#include "src/platform/linux/download_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace qorva::platform {
namespace {

std::string os_error(const char* what, int code) { return std::string(what) + ": " + std::strerror(code); }

class DirectoryFd {
 public:
  explicit DirectoryFd(const std::string& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  DirectoryFd(const DirectoryFd&) = delete;
  DirectoryFd& operator=(const DirectoryFd&) = delete;
  ~DirectoryFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

bool name_taken(int dir, const std::string& name) {
  struct stat info{};
  return ::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

// Renames `from` to `to` in `dir` only if `to` does not exist. 0, or the errno.
int rename_no_replace(int dir, const std::string& from, const std::string& to) {
  if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a hard link fails on an existing name just the same.
  if (::linkat(dir, from.c_str(), dir, to.c_str(), 0) != 0) return errno;
  ::unlinkat(dir, from.c_str(), 0);
  return 0;
}

// Creates `name` in `dir` only if nothing has that name. 0, or the errno.
int create_exclusive(int dir, const std::string& name) {
  const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

}  // namespace

Result<ReservedDownload> reserve_download(const std::string& directory, const shell::DownloadName& name,
                                          const std::vector<std::string_view>& companion_suffixes) {
  DirectoryFd dir(directory);
  if (dir.get() < 0) return fail(os_error(("cannot open the folder " + directory).c_str(), errno));
  for (unsigned n = 0; n < shell::kMaxDownloadCandidates; ++n) {
    const std::string final_name = name.candidate(n);
    if (name_taken(dir.get(), final_name)) continue;
    const std::string part_name = final_name + ".part";
    bool companion_taken = false;
    for (std::string_view suffix : companion_suffixes) {
      companion_taken = companion_taken || name_taken(dir.get(), part_name + std::string(suffix));
    }
    if (companion_taken) continue;
    const int error = create_exclusive(dir.get(), part_name);
    if (error == 0) {
      std::string part_path = directory;
      part_path.append("/").append(part_name);
      return ReservedDownload{directory, name, n, std::move(part_path)};
    }
    if (error != EEXIST) return fail(os_error(("cannot create " + part_name).c_str(), error));
  }
  return fail("no free file name for " + name.candidate(0));
}

Result<std::string> complete_download(const ReservedDownload& download) {
  DirectoryFd dir(download.directory);
  if (dir.get() < 0) return fail(os_error("cannot open the download folder", errno));
  const std::string part_name = download.name.candidate(download.number) + ".part";
  for (unsigned n = download.number; n < shell::kMaxDownloadCandidates; ++n) {
    std::string final_name = download.name.candidate(n);
    const int error = rename_no_replace(dir.get(), part_name, final_name);
    if (error == 0) return final_name;
    if (error != EEXIST) return fail(os_error(("cannot rename " + part_name).c_str(), error));
  }
  return fail("no free file name for " + download.name.candidate(0) + "; kept as " + part_name);
}

void discard_download(const ReservedDownload& download) { ::unlink(download.part_path.c_str()); }

}  // namespace qorva::platform
