/*
 * Derives the bundle directory from the executable's path as text, then resolves its links with
 * realpath and records the device and inode of the result. The first step does not touch the file
 * system; the second needs the directory to exist.
 */
#include "src/update/bundle_path.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "src/update/fs_at.h"

namespace qorva::update {

Result<std::string> bundle_path_from_exe(const std::string& exe) {
  constexpr const char* kMissing = "Failed to determine updater package extract path.";
  std::filesystem::path dir = std::filesystem::path(exe).parent_path();
  if (dir.empty() || dir == std::filesystem::path(exe)) return fail(kMissing);
  if (dir.string().find("Contents/MacOS") != std::string::npos) {
    // "/x/Q.app/Contents/MacOS" climbs to "/x/Q.app/Contents", then "/x/Q.app"; the root, its own
    // parent, ends the climb with an error.
    for (int i = 0; i < 2; ++i) {
      if (!dir.has_parent_path() || dir.parent_path() == dir) return fail(kMissing);
      dir = dir.parent_path();
    }
  }
  return dir.string();
}

Result<BundleLocation> locate_bundle(const std::string& exe) {
  auto dir = bundle_path_from_exe(exe);
  if (!dir) return std::unexpected(dir.error());
  char resolved[PATH_MAX];
  if (::realpath(dir->c_str(), resolved) == nullptr) return fail(io_message("resolve", *dir, errno));
  struct stat st{};
  if (::lstat(resolved, &st) != 0) return fail(io_message("read the metadata of", resolved, errno));
  return BundleLocation{resolved, st.st_dev, st.st_ino};
}

}  // namespace qorva::update
