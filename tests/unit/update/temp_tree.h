#pragma once
// Temporary directories and small file helpers for the updater tests.

#include <map>
#include <string>

namespace qorva::test {

// A fresh directory under TMPDIR (or /tmp), removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  // A fresh directory below `base` (created when missing).
  explicit TempDir(const std::string& base);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void write_file(const std::string& path, const std::string& data, int mode = 0644);
std::string read_file(const std::string& path);

// Every path below `root` (relative, not following links) with a short description of what it
// is: "dir 755", "file 644 <contents>", "link -> <target>". Used to show that a tree is
// unchanged, or holds exactly a given bundle.
std::map<std::string, std::string> snapshot(const std::string& root);

}  // namespace qorva::test
