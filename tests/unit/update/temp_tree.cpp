/*
 * These helpers build, fill and describe throwaway directory trees on the real file system. A
 * TempDir creates a uniquely named directory and deletes it when destroyed, so it has to outlive
 * the paths handed out from it. Tests put files in with write_file and turn the tree into a map
 * with snapshot, which reads regular files through read_file, so two states can be compared with
 * ==.
 */
#include "tests/unit/update/temp_tree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace qorva::test {

// An unset TMPDIR and an empty one both fall back to /tmp; otherwise an empty base would put the
// directory at the file system root.
TempDir::TempDir() : TempDir([] {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
}()) {}

TempDir::TempDir(const std::string& base) {
  fs::create_directories(base);
  std::string pattern = base + "/qorva-update-test-XXXXXX";
  // mkdtemp overwrites the six X characters in place, so pattern holds the real name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  char resolved[PATH_MAX];
  // Symbolic links in the base are resolved, so path_ compares equal to canonical paths; if that
  // fails, the name from mkdtemp is kept.
  path_ = ::realpath(pattern.c_str(), resolved) != nullptr ? resolved : pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only directories behind; make them writable before removal.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // chmod follows links, so links are skipped to leave their targets alone. The mode changes
    // before the iterator advances into the directory.
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
  }
  fs::remove_all(path_, ec);
}

void write_file(const std::string& path, const std::string& data, int mode) {
  fs::create_directories(fs::path(path).parent_path());
  // The temporary stream is closed at the end of this statement, so the data is written before
  // chmod may take write permission away.
  std::ofstream(path, std::ios::binary) << data;
  ::chmod(path.c_str(), static_cast<mode_t>(mode));
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::none, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string rel = it->path().lexically_relative(root).string();
    // lstat describes a link itself, where stat would describe its target.
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    std::ostringstream what;
    if (S_ISLNK(st.st_mode)) {
      what << "link -> " << fs::read_symlink(it->path()).string();
    } else if (S_ISDIR(st.st_mode)) {
      // The mask drops the file type bits and keeps permissions with setuid, setgid and sticky, so
      // mode 0755 prints as "755".
      what << "dir " << std::oct << (st.st_mode & 07777);
    } else if (S_ISREG(st.st_mode)) {
      what << "file " << std::oct << (st.st_mode & 07777) << " " << read_file(it->path().string());
    } else {
      what << "special";
    }
    out[rel] = what.str();
  }
  return out;
}

}  // namespace qorva::test
