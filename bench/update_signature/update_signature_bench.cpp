// verify_release against `minisign -V`, both modes, on one 200 MiB archive made at run time.
// Each round times the tool and this library on the same files; the median of the rounds is
// printed as MB/s (10^6 bytes per second) with the ratio to the tool.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lib/codec/base64.h"
#include "lib/minisign/verify_release.h"
#include "tests/support/minisign_tool.h"

namespace {

namespace fs = std::filesystem;
using qorva::test::MinisignTool;

// 209715200 bytes, a multiple of 8, so make_archive's 8-byte steps end exactly at the end of the
// buffer.
constexpr std::size_t kArchiveBytes = 200u << 20;

// The whole file in a fresh buffer, as a download lands in memory (left uninitialised: the
// read fills it).
struct FileBytes {
  std::unique_ptr<std::uint8_t[]> data;
  // The bytes really read, which can be fewer than were allocated.
  std::size_t size = 0;
  // Borrows the buffer: valid only while this object lives.
  std::span<const std::uint8_t> span() const { return {data.get(), size}; }
};

// A file that can't be opened gives an empty result, and a read that stops early gives a short
// one; neither is reported here.
FileBytes read_bytes(const fs::path& p) {
  const std::size_t want = fs::file_size(p);
  FileBytes out{std::unique_ptr<std::uint8_t[]>(new std::uint8_t[want]), 0};
  const int fd = open(p.c_str(), O_RDONLY);
  // One read may return less than asked for, so the rest is requested until the buffer is full.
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
  // Fixed and not zero: the archive is the same on each run, and the xorshift steps would never
  // leave zero.
  std::uint64_t x = 0x9E3779B97F4A7C15u;
  for (std::size_t i = 0; i < data.size(); i += 8) {
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    const std::uint64_t v = x * 0x2545F4914F6CDD1Du;
    std::copy_n(reinterpret_cast<const std::uint8_t*>(&v), 8, data.begin() + static_cast<std::ptrdiff_t>(i));
  }
  return data;
}

double seconds(const std::function<bool()>& work, bool& ok) {
  const auto start = std::chrono::steady_clock::now();
  // work() stands first so that it runs even after an earlier failure; the other way round, &&
  // would skip it and time nothing. Once false, ok stays false.
  ok = work() && ok;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // Needs at least one value. An even count takes the upper of the middle two: four runs give
  // index 2.
  return v[v.size() / 2];
}

// 209.7 MB in 0.5 s is about 419 MB/s.
double mbps(double s) { return static_cast<double>(kArchiveBytes) / 1e6 / s; }

int run(int runs) {
  MinisignTool tool;
  const std::string key_b64 = qorva::codec::base64_encode(tool.generate_key("release"));
  const fs::path pub = tool.public_key_path("release");
  const fs::path archive = tool.write_file(make_archive());
  std::printf("archive: %zu MiB in %s, %d runs per figure (median)\n", kArchiveBytes >> 20,
              tool.dir().c_str(), runs);
  std::printf("%-10s %14s %16s %18s %8s %8s\n", "mode", "minisign -V", "in memory", "read + verify", "ratio",
              "ratio*");

  int status = 0;
  // Prehashed first, then legacy, with the same key and archive, so only the signature's mode
  // differs.
  for (const bool legacy : {false, true}) {
    const std::string sig_b64 =
        qorva::codec::base64_encode(tool.sign_file("release", archive, "version:0.2.0", legacy));
    const std::string sig_path = archive.string() + ".minisig";
    // Read before the rounds, so the in-memory figure leaves out allocation and file reading.
    const auto in_memory = read_bytes(archive);
    // The announced version equals the one in the signed comment, which this check requires.
    auto verify = [&](std::span<const std::uint8_t> bytes) {
      return verify_release(qorva::minisign::ReleaseCheck{.archive = bytes,
                                                          .signature_base64 = sig_b64,
                                                          .pubkey_base64 = key_b64,
                                                          .announced_version = "0.2.0",
                                                          .require_signed_version = true})
          .has_value();
    };
    std::vector<double> by_tool, memory, with_read;
    bool ok = true;
    // The three figures are taken in turn within a round, so a slow spell of the machine is less
    // likely to hit just one of them.
    for (int r = 0; r < runs; ++r) {
      by_tool.push_back(seconds(
          [&] {
            return MinisignTool::run(
                {"-V", "-q", "-p", pub.string(), "-m", archive.string(), "-x", sig_path});
          },
          ok));
      memory.push_back(seconds([&] { return verify(in_memory.span()); }, ok));
      // The temporary buffer lives until the end of the full expression, so the span stays valid
      // during the check. Allocating, reading and freeing it are all timed.
      with_read.push_back(seconds([&] { return verify(read_bytes(archive).span()); }, ok));
    }
    // A failure sets the exit status, but the row is still printed and the next mode still runs.
    if (!ok) {
      std::fprintf(stderr, "a verification failed\n");
      status = 1;
    }
    // The median is taken over times and then turned into a rate; a ratio above 1 means the
    // library beats the tool.
    const double t = mbps(median(by_tool)), m = mbps(median(memory)), w = mbps(median(with_read));
    std::printf("%-10s %9.0f MB/s %11.0f MB/s %13.0f MB/s %7.2fx %7.2fx\n", legacy ? "legacy" : "prehashed",
                t, m, w, m / t, w / t);
  }
  std::printf("ratio = in memory / minisign -V; ratio* = read + verify / minisign -V\n");
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // Text that is not a number reads as 0 and is raised to 1, so median has a value to pick.
    return run(argc > 1 ? std::max(1, std::atoi(argv[1])) : 5);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
