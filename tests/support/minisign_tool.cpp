/*
 * Runs the external minisign program as a child process and hands its output files back as text.
 * Each object owns one temporary directory, where a key name maps to `<name>.pub` and
 * `<name>.key`, so generate_key has to run for a name before sign_file can use it. A child that
 * fails becomes a std::runtime_error in those two methods.
 */
#include "tests/support/minisign_tool.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qorva::test {

bool MinisignTool::run(std::vector<std::string> args) {
  // When the limit passes, `timeout` exits with 124, so a hang comes back as false like any other
  // failure.
  args.insert(args.begin(), {"timeout", "120", QORVA_MINISIGN_TOOL});
  std::vector<char*> argv;
  // The pointers borrow from args, which must stay unchanged until exec.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execvp(argv[0], argv.data());
    // Reached only if exec fails; _exit skips the atexit handlers and buffered output inherited
    // from the test process.
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

MinisignTool::MinisignTool() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qorva-minisign-XXXXXX";
  // mkdtemp replaces the X's in place, so pattern then holds the real path.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  dir_ = pattern;
}

MinisignTool::~MinisignTool() {
  // The error_code overload keeps the destructor from throwing.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::filesystem::path MinisignTool::public_key_path(const std::string& name) const {
  return dir_ / (name + ".pub");
}

std::string MinisignTool::generate_key(const std::string& name) {
  if (!run({"-G", "-W", "-p", public_key_path(name).string(), "-s", (dir_ / (name + ".key")).string()})) {
    throw std::runtime_error("minisign -G failed for key " + name);
  }
  return read_text(public_key_path(name));
}

std::filesystem::path MinisignTool::write_file(std::span<const std::uint8_t> data) {
  const auto file = dir_ / ("data" + std::to_string(++serial_));
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  // Flushing here reports a late write error, which the stream's destructor would swallow.
  if (!out.flush()) throw std::runtime_error("could not write " + file.string());
  return file;
}

std::string MinisignTool::sign_file(const std::string& name, const std::filesystem::path& file,
                                    const std::string& comment, bool legacy) {
  const std::string sig = file.string() + ".minisig";
  std::vector<std::string> args = {
      "-S", "-W", "-s", (dir_ / (name + ".key")).string(), "-m", file.string(), "-x", sig, "-t", comment};
  if (legacy) args.push_back("-l");
  if (!run(args)) throw std::runtime_error("minisign -S failed for " + file.string());
  return read_text(sig);
}

}  // namespace qorva::test
