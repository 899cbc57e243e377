// verify_release against `minisign -V`, both modes, on one 200 MiB archive made at run time.
// Each round times the tool and this library on the same files; the median of the rounds is
// printed as MB/s with the ratio to the tool.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "lib/codec/base64.h"
#include "lib/minisign/verify_release.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kArchiveBytes = 200u << 20;

bool run_tool(std::vector<std::string> args) {
  args.insert(args.begin(), {"timeout", "120", QORVA_MINISIGN_TOOL});
  std::vector<char*> argv;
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
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The whole file into a fresh buffer, as a download lands in memory (left uninitialised: the
// read fills it).
struct FileBytes {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;
  std::span<const std::uint8_t> span() const { return {data.get(), size}; }
};

FileBytes read_bytes(const fs::path& p) {
  FileBytes out{std::unique_ptr<std::uint8_t[]>(new std::uint8_t[fs::file_size(p)]), 0};
  const std::size_t want = fs::file_size(p);
  const int fd = open(p.c_str(), O_RDONLY);
  while (fd >= 0 && out.size < want) {
    const ssize_t n = read(fd, out.data.get() + out.size, want - out.size);
    if (n <= 0) break;
    out.size += static_cast<std::size_t>(n);
  }
  if (fd >= 0) close(fd);
  return out;
}

// Incompressible-looking bytes (xorshift64*), like a compressed archive.
std::vector<std::uint8_t> make_archive() {
  std::vector<std::uint8_t> data(kArchiveBytes);
  std::uint64_t x = 0x9E3779B97F4A7C15u;
  for (std::size_t i = 0; i < data.size(); i += 8) {
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    const std::uint64_t v = x * 0x2545F4914F6CDD1Du;
    std::copy_n(reinterpret_cast<const std::uint8_t*>(&v), 8,
                data.begin() + static_cast<std::ptrdiff_t>(i));
  }
  return data;
}

double seconds(const std::function<bool()>& work, bool& ok) {
  const auto start = Clock::now();
  ok = work() && ok;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double mbps(double s) { return static_cast<double>(kArchiveBytes) / 1e6 / s; }

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qorva-sigbench-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path dir = pattern;
  const fs::path archive_path = dir / "app.tar.gz", pub = dir / "k.pub", key = dir / "k.key";
  int status = 0;
  {
    const auto archive = make_archive();
    std::ofstream(archive_path, std::ios::binary)
        .write(reinterpret_cast<const char*>(archive.data()),
               static_cast<std::streamsize>(archive.size()));
  }
  const std::string key_b64 = [&] {
    if (!run_tool({"-G", "-W", "-p", pub.string(), "-s", key.string()})) return std::string();
    return qorva::codec::base64_encode(read_text(pub));
  }();
  std::printf("archive: %zu MiB in %s, %d runs per figure (median)\n", kArchiveBytes >> 20,
              dir.c_str(), runs);
  std::printf("%-10s %14s %16s %18s %8s %8s\n", "mode", "minisign -V", "in memory", "read + verify",
              "ratio", "ratio*");

  for (const bool legacy : {false, true}) {
    const fs::path sig = dir / (legacy ? "legacy.minisig" : "prehashed.minisig");
    std::vector<std::string> sign = {
        "-S", "-W",         "-s", key.string(),   "-m", archive_path.string(),
        "-x", sig.string(), "-t", "version:0.2.0"};
    if (legacy) sign.push_back("-l");
    if (key_b64.empty() || !run_tool(sign)) {
      std::fprintf(stderr, "minisign could not make the key or signature\n");
      status = 1;
      break;
    }
    const std::string sig_b64 = qorva::codec::base64_encode(read_text(sig));
    const auto in_memory = read_bytes(archive_path);
    auto verify = [&](std::span<const std::uint8_t> bytes) {
      return verify_release(qorva::minisign::ReleaseCheck{.archive = bytes,
                                                          .signature_base64 = sig_b64,
                                                          .pubkey_base64 = key_b64,
                                                          .announced_version = "0.2.0",
                                                          .require_signed_version = true})
          .has_value();
    };
    std::vector<double> tool, memory, with_read;
    bool ok = true;
    for (int r = 0; r < runs; ++r) {
      tool.push_back(seconds(
          [&] {
            return run_tool(
                {"-V", "-q", "-p", pub.string(), "-m", archive_path.string(), "-x", sig.string()});
          },
          ok));
      memory.push_back(seconds([&] { return verify(in_memory.span()); }, ok));
      with_read.push_back(seconds([&] { return verify(read_bytes(archive_path).span()); }, ok));
    }
    if (!ok) {
      std::fprintf(stderr, "a verification failed\n");
      status = 1;
    }
    const double t = mbps(median(tool)), m = mbps(median(memory)), w = mbps(median(with_read));
    std::printf("%-10s %9.0f MB/s %11.0f MB/s %13.0f MB/s %7.2fx %7.2fx\n",
                legacy ? "legacy" : "prehashed", t, m, w, m / t, w / t);
  }
  std::printf("ratio = in memory / minisign -V; ratio* = read + verify / minisign -V\n");
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return status;
}
