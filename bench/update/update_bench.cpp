// bench/update: how fast a 200 MiB release unpacks into staging compared with `tar xzf` on the
// same file, and the peak resident memory of the whole download + verify + unpack (served by the
// loopback HTTPS feed server, signed by minisign) against the budget "archive size + 64 MiB".
//
//   bench_update [work-dir] [archive-MiB]
//
// Prints medians of three runs each and the ratios. Everything it makes is removed at the end.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "bench/update/release_maker.h"
#include "lib/codec/base64.h"
#include "src/update/download.h"
#include "src/update/extract.h"

// POSIX leaves this declaration to the program; spawn hands it to each child, so variables set
// with setenv reach programs started later.
extern char** environ;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Starts a program found through PATH and returns its pid, or -1 if it could not start. Its
// standard output goes to out_fd, or to /dev/null when none is given; standard error is dropped.
// The caller has to reap the pid with wait_for.
pid_t spawn(const std::vector<std::string>& args, int out_fd = -1) {
  // argv needs writable char pointers; they point into this copy, which must stay unchanged until
  // the spawn call returns.
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  // A signal can interrupt the wait, so EINTR means try again.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by a signal has no exit code and is reported as -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A failed start and death by a signal both give -1, so callers need only compare with 0.
int run(const std::vector<std::string>& args) {
  const pid_t pid = spawn(args);
  return pid < 0 ? -1 : wait_for(pid);
}

// Starts a program and returns its first stdout line (bounded wait); the pid stays running.
std::string first_line(const std::vector<std::string>& args, pid_t& pid, int timeout_ms) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  // The parent's write end is closed straight after this, so read reports end of file once the
  // child has exited; with it open, the loop would sit out the whole timeout.
  pid = spawn(args, fds[1]);
  ::close(fds[1]);
  std::string line;
  pollfd p{fds[0], POLLIN, 0};
  // A line may arrive in pieces, so reading goes on until a line feed, end of file or a timeout.
  // The timeout applies to each wait, not to the sum of them.
  while (line.find('\n') == std::string::npos && ::poll(&p, 1, timeout_ms) > 0) {
    char buf[256];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  // May be empty or lack its line feed, and may hold text past the first line, so callers check
  // the prefix.
  return line;
}

// Gives an empty string when the file can't be opened.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sorts its own copy, so the caller's order is kept. The vector must not be empty; three values
// give index 1, the middle one.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

long peak_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    // VmHWM is the kernel's high-water mark of resident memory in KiB; atol skips the blanks
    // before the number.
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// Child mode: the whole pipeline in a fresh process so its peak memory is its own.
int measure(const std::string& url, const std::string& signature, const std::string& pubkey, const std::string& staging) {
  qorva::update::UpdateOffer offer;
  offer.download_url = url;
  offer.signature = signature;
  offer.pubkey = pubkey;
  // The same version that main signs into the archive's trusted comment.
  offer.version = "0.2.0";
  auto archive = qorva::update::download_update(offer, nullptr, nullptr);
  if (!archive) {
    // Errors go to standard output because spawn drops standard error and the parent reads this
    // line as the result.
    std::printf("error %s\n", archive.error().message.c_str());
    return 1;
  }
  // The downloaded archive is still held during unpacking, so both count towards the peak.
  auto unpacked = qorva::update::extract_release(*archive, staging);
  if (!unpacked) {
    std::printf("error %s\n", unpacked.error().message.c_str());
    return 1;
  }
  std::printf("peak_kib %ld\n", peak_kib());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // main starts this same executable again with --measure to reach this branch.
  if (argc == 6 && std::string(argv[1]) == "--measure") return measure(argv[2], argv[3], argv[4], argv[5]);

  const std::string base = argc > 1 ? argv[1] : fs::temp_directory_path().string();
  const std::uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 200;
  // mkdtemp replaces the six X's in place, so afterwards work holds the real directory name.
  std::string work = base + "/qorva-bench-update-XXXXXX";
  if (::mkdtemp(work.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string archive_path = work + "/release.tar.gz";
  std::printf("making a %llu MiB release archive in %s ...\n", static_cast<unsigned long long>(mib), work.c_str());
  const std::uint64_t size = qorva::bench::make_release_archive(archive_path, mib << 20);
  // Loaded before any timing, so our figure has no file reading in it. The view below points into
  // this string, which must outlive the rounds.
  const std::string bytes = slurp(archive_path);
  const std::span<const std::uint8_t> view(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  std::printf("archive: %.1f MiB\n", static_cast<double>(size) / (1 << 20));

  // Unpack: ours from memory into a private staging directory, the peer `tar xzf` from the file.
  std::vector<double> ours, peer, flush;
  for (int round = 0; round < 3; ++round) {
    const std::string staging = work + "/staging" + std::to_string(round);
    const std::string tar_dir = work + "/tar" + std::to_string(round);
    ::mkdir(staging.c_str(), 0700);
    ::mkdir(tar_dir.c_str(), 0700);
    auto t0 = Clock::now();
    auto done = qorva::update::extract_release(view, staging);
    auto t1 = Clock::now();
    if (!done) {
      std::printf("extraction failed: %s\n", done.error().message.c_str());
      return 1;
    }
    // Writes the staged tree to disk before tar starts, so our pending writes don't slow the peer.
    // The time is kept apart as t2 - t1.
    const int fd = ::open(staging.c_str(), O_RDONLY | O_DIRECTORY);
    ::syncfs(fd);
    ::close(fd);
    auto t2 = Clock::now();
    // The peer's time also covers starting the process and reading the archive file.
    if (run({"tar", "xzf", archive_path, "-C", tar_dir}) != 0) {
      std::printf("tar failed\n");
      return 1;
    }
    auto t3 = Clock::now();
    ours.push_back(std::chrono::duration<double>(t1 - t0).count());
    flush.push_back(std::chrono::duration<double>(t2 - t1).count());
    peer.push_back(std::chrono::duration<double>(t3 - t2).count());
    fs::remove_all(staging);
    fs::remove_all(tar_dir);
    const int sfd = ::open(work.c_str(), O_RDONLY | O_DIRECTORY);
    ::syncfs(sfd);  // keep the write-back of one round out of the next
    ::close(sfd);
  }
  // Speeds use 10^6 bytes: a 200 MiB archive is about 209.7 MB.
  const double mb = static_cast<double>(size) / 1e6;
  std::printf("unpack, ours (from memory, our writer):  %.3f s  %.0f MB/s (median of 3)\n", median(ours), mb / median(ours));
  std::printf("unpack, tar xzf:                        %.3f s  %.0f MB/s (median of 3)\n", median(peer), mb / median(peer));
  std::printf("flush of the staged tree (syncfs), not in the figure above: %.3f s\n", median(flush));
  // Times are divided peer over ours, so above 1 means ours is faster: 3.0 s for tar against 1.2 s
  // gives 2.50x.
  std::printf("unpack speed ratio ours/tar: %.2fx (goal >= 2.00x)\n", median(peer) / median(ours));

  // Peak memory of download + verify + unpack in a fresh process.
  pid_t server = -1;
  const std::string script = std::string(QORVA_SOURCE_DIR) + "/tools/feed_server.py";
  // The order matters: the key pair must exist before the archive is signed, and || stops at the
  // first step that fails.
  if (run({"python3", script, "--make-cert", work}) != 0 ||
      run({"minisign", "-G", "-W", "-f", "-p", work + "/k.pub", "-s", work + "/k.sec"}) != 0 ||
      run({"minisign", "-S", "-W", "-s", work + "/k.sec", "-m", archive_path, "-t", "version:0.2.0"}) != 0) {
    std::printf("openssl or minisign failed\n");
    return 1;
  }
  // The temporary stream is destroyed at the end of this statement, which closes the file before
  // the server is told to read it.
  std::ofstream(work + "/routes.json") << R"({"/release.tar.gz": {"status": 200, "body_file": ")" << archive_path
                                       << "\"}}";
  const std::string line = first_line({"python3", script, "--cert", work + "/cert.pem", "--key", work + "/key.pem",
                                       "--routes", work + "/routes.json", "--lifetime", "300"},
                                      server, 20000);
  if (line.rfind("listening ", 0) != 0) {
    std::printf("feed server did not start\n");
    return 1;
  }
  // The port follows the ten characters of the prefix: in "listening 43127" the line feed is at
  // 15, so 15 - 10 = 5 digits are taken.
  const std::string url = "https://127.0.0.1:" + line.substr(10, line.find('\n') - 10) + "/release.tar.gz";
  ::setenv("SSL_CERT_FILE", (work + "/cert.pem").c_str(), 1);
  // The whole signature file, comments included, is encoded, as is the public key file below.
  const std::string signature = qorva::codec::base64_encode(slurp(archive_path + ".minisig"));
  const std::string pubkey = qorva::codec::base64_encode(slurp(work + "/k.pub"));
  const std::string staging = work + "/measured";
  ::mkdir(staging.c_str(), 0700);
  pid_t child = -1;
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  // The child prints just one line, at its end, so these ten minutes have to cover the whole
  // pipeline. It inherits SSL_CERT_FILE, set above.
  const std::string result = first_line({self, "--measure", url, signature, pubkey, staging}, child, 600000);
  // The child is reaped first because its download needs the server running.
  wait_for(child);
  ::kill(server, SIGTERM);
  wait_for(server);
  // Done before the result is checked, so a failed pipeline leaves no files either.
  fs::remove_all(work);
  if (result.rfind("peak_kib ", 0) != 0) {
    std::printf("pipeline failed: %s\n", result.c_str());
    return 1;
  }
  // Skips the nine characters of the prefix and turns KiB into MiB: 230400 becomes 225.0, which
  // against a budget of 264.0 is a ratio of 0.85.
  const double peak_mib = std::atof(result.c_str() + 9) / 1024.0;
  const double budget_mib = static_cast<double>(size) / (1 << 20) + 64.0;
  std::printf("peak resident memory, download + verify + unpack: %.1f MiB\n", peak_mib);
  std::printf("budget (archive %.1f MiB + 64 MiB): %.1f MiB; ratio peak/budget: %.2f (goal <= 1.00)\n",
              static_cast<double>(size) / (1 << 20), budget_mib, peak_mib / budget_mib);
  return 0;
}
