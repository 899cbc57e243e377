/*
 * Runs the Python feed server as a child process and drives the minisign tool, so that updater
 * tests can fetch signed releases over real HTTP or HTTPS. The two sides talk through files in the
 * server's temporary directory: routes() replaces the table that the server is started with, and
 * requests() reads back its log. The port is known only once the constructor has read it from the
 * child's output, so url() and serve_signed_release() depend on a finished constructor.
 */
#include "tests/unit/update/feed_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "lib/codec/base64.h"
#include "tests/unit/update/archive_builder.h"

extern char** environ;

namespace qorva::test {
namespace {

// Runs a tool to its end with its input and output on /dev/null. Returns the exit status, or -1
// when it could not be spawned or did not exit normally, so callers need only compare with 0.
int run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // argv needs writable char pointers, so they point into this copy, which must stay unchanged
  // until the spawn.
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string server_script() { return std::string(QORVA_SOURCE_DIR) + "/tools/feed_server.py"; }

}  // namespace

FeedServer::FeedServer(bool https, const std::string& cert_names) : https_(https) {
  cert_ = dir_ / "cert.pem";
  routes_ = dir_ / "routes.json";
  log_ = dir_ / "requests.jsonl";
  // An empty table exists before the server starts, so its --routes path already names a file.
  routes(nlohmann::json::object());
  std::vector<std::string> args = {"python3", server_script(), "--routes", routes_, "--log",
                                   log_,      "--lifetime",    "300"};
  if (https) {
    // The certificate has to be made first, because its path goes into the server's arguments and
    // into SSL_CERT_FILE. That variable is set for the whole process and replaces an earlier
    // value.
    if (run({"python3", server_script(), "--make-cert", dir_.path(), "--cert-names", cert_names}) != 0) {
      throw std::runtime_error("openssl failed");
    }
    args.insert(args.end(), {"--cert", cert_, "--key", dir_ / "key.pem"});
    ::setenv("SSL_CERT_FILE", cert_.c_str(), 1);
  } else {
    args.push_back("--http");
  }
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // The child writes to the pipe through its standard output and has no use for the read end.
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // Wait (bounded) for "listening PORT".
  std::string line;
  pollfd pfd{out[0], POLLIN, 0};
  // The line may arrive in pieces, so reading goes on until a newline. It stops early after 15
  // seconds without output, or at end of file if the child exits, which can be seen because the
  // parent has closed its own write end.
  while (pid_ > 0 && line.find('\n') == std::string::npos && ::poll(&pfd, 1, 15000) > 0) {
    char buf[64];
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  if (line.rfind("listening ", 0) != 0) throw std::runtime_error("feed server did not start: " + line);
  // "listening " is 10 characters long, so "listening 8080" is read from the 8 onwards.
  port_ = std::atoi(line.c_str() + 10);
}

FeedServer::~FeedServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    // Waiting after the signal reaps the child, so no zombie is left; it blocks until the server
    // has ended.
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

std::string FeedServer::url(const std::string& path) const {
  return std::string(https_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

void FeedServer::routes(const nlohmann::json& table) {
  const std::string tmp = routes_ + ".tmp";
  // The temporary stream is destroyed at the end of this statement, so the data is flushed and the
  // file closed before the rename.
  std::ofstream(tmp) << table.dump();
  std::rename(tmp.c_str(), routes_.c_str());  // the server never sees half a file
}

// Reads the log afresh on each call, one JSON object a line, so counts add up over the server's
// whole life and are not reset by routes().
std::vector<nlohmann::json> FeedServer::requests() const {
  std::vector<nlohmann::json> out;
  std::ifstream in(log_);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  }
  return out;
}

MinisignKey::MinisignKey(const std::string& dir) : dir_(dir) {
  // -W makes a key without a password, which matters because run() gives the tool no input to
  // answer a prompt with; -f overwrites an existing pair.
  if (run({"minisign", "-G", "-W", "-f", "-p", dir + "/key.pub", "-s", dir + "/key.sec"}) != 0) {
    throw std::runtime_error("minisign -G failed");
  }
  pubkey_ = codec::base64_encode(read_file(dir + "/key.pub"));
}

MinisignKey::MinisignKey(const std::string& dir, Existing) : dir_(dir) {
  // Only the public key is read here, but sign() still needs key.sec in the same directory.
  pubkey_ = codec::base64_encode(read_file(dir + "/key.pub"));
}

std::string MinisignKey::sign(const std::string& file, const std::string& trusted_comment,
                              bool legacy) const {
  std::vector<std::string> args = {"minisign",        "-S", "-W",           "-s",
                                   dir_ + "/key.sec", "-m", file,           "-x",
                                   file + ".minisig", "-t", trusted_comment};
  if (legacy) args.push_back("-l");
  if (run(args) != 0) throw std::runtime_error("minisign -S failed");
  return codec::base64_encode(read_file(file + ".minisig"));
}

void serve_signed_release(FeedServer& server, const MinisignKey& key, const std::string& version) {
  const std::string archive = server.dir("r.tar.gz");
  const auto bytes = ArchiveBuilder().file("Q2/q", "new", 0755).gzip_tar();
  write_file(archive, std::string(bytes.begin(), bytes.end()));
  // The archive must be on disk before this, since sign() reads it. The version appears only in
  // the manifest and the trusted comment; the archive's content is the same for every version.
  const nlohmann::json manifest = {{"version", version},
                                   {"url", server.url("/r.tar.gz")},
                                   {"signature", key.sign(archive, "version:" + version)}};
  server.routes({{"/m", {{"status", 200}, {"body", manifest.dump()}}},
                 {"/r.tar.gz", {{"status", 200}, {"body_file", archive}}}});
}

}  // namespace qorva::test
