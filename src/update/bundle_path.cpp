#include "src/update/bundle_path.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "src/update/fs_at.h"

namespace qorva::update {

Result<std::string> bundle_path_from_exe(const std::string& exe) {
  constexpr const char* kMissing = "Failed to determine updater package extract path.";
  std::filesystem::path dir = std::filesystem::path(exe).parent_path();
  if (dir.empty() || dir == std::filesystem::path(exe)) return fail(kMissing);
  if (dir.string().find("Contents/MacOS") != std::string::npos) {
    for (int i = 0; i < 2; ++i) {
      if (!dir.has_parent_path() || dir.parent_path() == dir) return fail(kMissing);
      dir = dir.parent_path();
    }
  }
  return dir.string();
}

Result<std::string> running_executable() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("cannot find the running executable: " + ec.message());
  // The kernel marks an executable whose file is gone since the start.
  if (exe.string().ends_with(" (deleted)")) return fail("the running executable was removed: " + exe.string());
  return exe.string();
}

Result<BundleLocation> locate_bundle(const std::string& exe) {
  auto dir = bundle_path_from_exe(exe);
  if (!dir) return std::unexpected(dir.error());
  char resolved[PATH_MAX];
  if (::realpath(dir->c_str(), resolved) == nullptr) return fail(io_message("resolve", *dir, errno));
  struct stat st {};
  if (::lstat(resolved, &st) != 0) return fail(io_message("read the metadata of", resolved, errno));
  return BundleLocation{resolved, st.st_dev, st.st_ino};
}

Result<BundleLocation> locate_running_bundle() {
  auto exe = running_executable();
  if (!exe) return std::unexpected(exe.error());
  return locate_bundle(*exe);
}

}  // namespace qorva::update
