#pragma once
// Test and benchmark helper: keys and signatures made with the real minisign tool in a private
// temporary directory, which is removed with everything in it when the object goes away.
// Build with QORVA_MINISIGN_TOOL set to the tool's path.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace qorva::test {

class MinisignTool {
 public:
  MinisignTool();  // throws std::runtime_error when no directory can be made
  ~MinisignTool();
  MinisignTool(const MinisignTool&) = delete;
  MinisignTool& operator=(const MinisignTool&) = delete;

  // Runs the tool with these arguments, standard streams on /dev/null, for at most 120 s;
  // true when it exits with status 0.
  static bool run(std::vector<std::string> args);

  // `minisign -G -W` for key `name`; returns the public-key file's text.
  std::string generate_key(const std::string& name);
  std::filesystem::path public_key_path(const std::string& name) const;

  // Writes `data` to a new file in the directory and returns its path.
  std::filesystem::path write_file(std::span<const std::uint8_t> data);
  // `minisign -S -W -t comment` (and `-l` when legacy) over `file` with key `name`, written to
  // `file` + ".minisig"; returns the signature file's text.
  std::string sign_file(const std::string& name, const std::filesystem::path& file,
                        const std::string& comment, bool legacy);
  std::string sign(const std::string& name, std::span<const std::uint8_t> data, const std::string& comment,
                   bool legacy) {
    return sign_file(name, write_file(data), comment, legacy);
  }

  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  int serial_ = 0;
};

std::string read_text(const std::filesystem::path& path);

}  // namespace qorva::test
