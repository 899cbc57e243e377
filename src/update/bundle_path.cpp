#include "src/update/bundle_path.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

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
  return exe.string();
}

}  // namespace qorva::update
