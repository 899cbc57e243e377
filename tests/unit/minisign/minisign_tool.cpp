/*
 * Runs the external minisign program in a child process and returns the files it wrote as text.
 * The constructor creates the working directory, generate_key stores a key pair there under a
 * name, and sign finds the secret key by that same name, so the key must be generated first. Both
 * go through run, which throws on failure, so output is read after a successful exit.
 */
#include "tests/unit/minisign/minisign_tool.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qorva::test {
namespace {

// Runs the tool with stdin, stdout and stderr on /dev/null, at most 30 seconds; throws unless
// it exits with status 0 (a test helper: gtest reports the exception as a failure).
void run(std::vector<std::string> args) {
  // With these three in front, args[3] in the error text below is the caller's first argument,
  // such as "-G" or "-S".
  args.insert(args.begin(), {"timeout", "30", QORVA_MINISIGN_TOOL});
  std::vector<char*> argv;
  // The pointers lead into the strings of args, which must stay unchanged until exec.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execvp(argv[0], argv.data());
    // Reached when exec fails. _exit skips the exit handlers and stdio buffers copied from the
    // parent.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // This is the raw wait status, so exit code 1 shows as 256.
    throw std::runtime_error("minisign failed: " + args[3] + " (status " + std::to_string(status) +
                             ")");
  }
}

}  // namespace

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

MinisignTool::MinisignTool() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qorva-minisign-XXXXXX";
  // mkdtemp replaces the X's in place, so the pattern holds the real path afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
}

MinisignTool::~MinisignTool() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(dir_, ignored);
}

std::string MinisignTool::generate_key(const std::string& name) {
  const auto pub = dir_ / (name + ".pub");
  run({"-G", "-W", "-p", pub.string(), "-s", (dir_ / (name + ".key")).string()});
  return read_text(pub);
}

std::string MinisignTool::sign(const std::string& name, const std::vector<std::uint8_t>& data,
                               const std::string& comment, bool legacy) {
  // The counter rises here and is reused for the signature name, so the first call writes data1
  // and data1.minisig and later calls overwrite neither.
  const auto file = dir_ / ("data" + std::to_string(++serial_));
  const auto sig = dir_ / ("data" + std::to_string(serial_) + ".minisig");
  {
    // The inner scope closes the stream, so the data is flushed before the tool reads it.
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
  }
  std::vector<std::string> args = {"-S", "-W",          "-s", (dir_ / (name + ".key")).string(),
                                   "-m", file.string(), "-x", sig.string(),
                                   "-t", comment};
  if (legacy) args.push_back("-l");
  run(args);
  return read_text(sig);
}

}  // namespace qorva::test
