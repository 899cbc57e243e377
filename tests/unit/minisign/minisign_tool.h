#pragma once
// Test helper: makes keys and signatures with the real minisign tool in a temporary directory.
// The directory and everything in it is removed when the object goes away.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qorva::test {

class MinisignTool {
 public:
  MinisignTool();
  ~MinisignTool();
  MinisignTool(const MinisignTool&) = delete;
  MinisignTool& operator=(const MinisignTool&) = delete;

  // `minisign -G -W`; returns the public-key file's text.
  std::string generate_key(const std::string& name);
  // `minisign -S -W` with key `name` over `data`, `-t comment`, `-l` when legacy; returns the
  // signature file's text.
  std::string sign(const std::string& name, const std::vector<std::uint8_t>& data,
                   const std::string& comment, bool legacy);

  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  int serial_ = 0;
};

std::string read_text(const std::filesystem::path& path);

}  // namespace qorva::test
