// Downloading a release from the loopback HTTPS server and checking it with signatures made by
// the minisign tool at test time.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "src/update/download.h"
#include "tests/unit/update/feed_server.h"

namespace qorva::update {
namespace {

using nlohmann::json;

TEST(ContentLength, OnlyPlainDecimalNumbersGiveATotal) {
  struct Case {
    const char* value;
    std::optional<std::uint64_t> total;
  };
  // The largest 64-bit value is still a total; one more gives none instead of wrapping to 0. A
  // single leading plus is accepted, but blanks, separators and signs without digits are not.
  const Case cases[] = {
      {"1024", 1024},
      {"+1024", 1024},
      {"0", 0},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"1,024", std::nullopt},
      {"1024 ", std::nullopt},
      {"\t1024", std::nullopt},
      {"++1", std::nullopt},
      {"-1", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {"1\x80", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_content_length(c.value), c.total) << c.value;
}

// Members are initialized in the order declared: the server must come first, because the archive
// path and the key directory are taken from it.
struct DownloadTest : ::testing::Test {
  test::FeedServer server;
  std::string archive_path = server.dir("release.tar.gz");
  std::string archive;
  test::MinisignKey key{server.dir("")};
  UpdateOffer offer;

  void SetUp() override {
    // Repeatable filler that starts "0,7919,5831,". It isn't a real archive, which is enough
    // because downloading doesn't unpack it. At two bytes or more per number it exceeds 100,000
    // bytes and so spans many chunks.
    for (int i = 0; i < 50000; ++i) archive += std::to_string(i * 7919 % 10007) + ",";
    // The file must exist before the signing below, which reads it from disk. The server sends the
    // same file.
    test::write_file(archive_path, archive);
    offer.version = "0.2.0";
    offer.pubkey = key.pubkey_base64();
    // The signed comment holds tab-separated fields. Its version must agree with `offer.version`,
    // or the download is refused.
    offer.signature = key.sign(archive_path, "timestamp:1\tfile:release.tar.gz\tversion:0.2.0");
    offer.download_url = server.url("/release.tar.gz");
    server.routes({{"/release.tar.gz", {{"status", 200}, {"body_file", archive_path}, {"chunk", 4096}}}});
  }
};

TEST_F(DownloadTest, SignedArchiveArrivesWholeWithProgressAndOneCompletion) {
  std::size_t received = 0, calls = 0;
  std::optional<std::uint64_t> total;
  int completions = 0;
  auto bytes = download_update(
      offer,
      [&](std::size_t chunk, std::optional<std::uint64_t> announced) {
        // Checked inside the callback, because afterwards the order of the two observers could no
        // longer be seen.
        EXPECT_EQ(completions, 0) << "progress after completion";
        received += chunk;
        total = announced;
        ++calls;
      },
      [&] { ++completions; });
  ASSERT_TRUE(bytes) << bytes.error().message;
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), archive);
  EXPECT_EQ(received, archive.size());
  // The 4096-byte chunks must be reported as they arrive, not in one call at the end.
  EXPECT_GT(calls, 1u);
  // `total` holds the value from the last call; the server announced the full size.
  EXPECT_EQ(total, archive.size());
  EXPECT_EQ(completions, 1);
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["headers"]["Accept"], "application/octet-stream");
  EXPECT_EQ(seen[0]["headers"]["User-Agent"], "qorva-updater/0.1.1");
}

TEST_F(DownloadTest, ContentLengthIsTakenAsTheServerWroteIt) {
  // Through the real client: a value with a trailing blank is no known total; "+N" is N.
  const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
      {std::to_string(archive.size()) + " ", std::nullopt},
      {"+" + std::to_string(archive.size()), archive.size()},
  };
  for (const auto& [header, expected] : cases) {
    server.routes({{"/release.tar.gz",
                    {{"status", 200}, {"body_file", archive_path}, {"headers", {{"Content-Length", header}}}}}});
    // A start value that neither case expects, so the test fails if the observer is never called.
    std::optional<std::uint64_t> total = 12345;
    auto bytes = download_update(
        offer, [&](std::size_t, std::optional<std::uint64_t> announced) { total = announced; }, nullptr);
    ASSERT_TRUE(bytes) << header << ": " << bytes.error().message;
    EXPECT_EQ(total, expected) << "'" << header << "'";
  }
}

TEST_F(DownloadTest, LegacySignatureAndObserversLeftOut) {
  // Two variations at once: the older signature format, and a comment with just a version that has
  // a leading "v" and still matches 0.2.0.
  offer.signature = key.sign(archive_path, "version:v0.2.0", /*legacy=*/true);
  // Both observers may be null; the download then runs without reporting.
  auto bytes = download_update(offer, nullptr, nullptr);
  ASSERT_TRUE(bytes) << bytes.error().message;
}

TEST_F(DownloadTest, VerificationFailures) {
  // The second key pair gets its own directory, apart from the fixture's key.
  test::MinisignKey other{server.dir("other")};
  const std::string tampered_path = server.dir("tampered.tar.gz");
  std::string tampered = archive;
  // Flips one bit in the middle. The length stays the same, so the change can be noticed through
  // the signature alone.
  tampered[tampered.size() / 2] ^= 1;
  test::write_file(tampered_path, tampered);
  server.routes({{"/release.tar.gz", {{"status", 200}, {"body_file", archive_path}}},
                 {"/tampered.tar.gz", {{"status", 200}, {"body_file", tampered_path}}}});
  struct Case {
    const char* what;
    std::string signature, url;
    const char* message;
  };
  // The table copies the fixture's signature before the loop overwrites `offer.signature`. The
  // last case has a valid signature over the right archive and fails just because its comment
  // names 0.3.0, which stops an older or other signed release from being passed off as 0.2.0.
  const Case cases[] = {
      {"another key", other.sign(archive_path, "version:0.2.0"), server.url("/release.tar.gz"),
       "The signature was created with a different key than the one provided"},
      {"tampered archive", offer.signature, server.url("/tampered.tar.gz"), "The signature verification failed"},
      {"legacy, tampered", key.sign(archive_path, "version:0.2.0", true), server.url("/tampered.tar.gz"),
       "The signature verification failed"},
      {"signed for another version", key.sign(archive_path, "version:0.3.0"), server.url("/release.tar.gz"),
       "The update was signed for version 0.3.0 but the update endpoint announced version 0.2.0. The endpoint "
       "response may have been tampered with to force installing a different release."},
  };
  for (const auto& c : cases) {
    offer.signature = c.signature;
    offer.download_url = c.url;
    auto bytes = download_update(offer, nullptr, nullptr);
    ASSERT_FALSE(bytes) << c.what;
    EXPECT_EQ(bytes.error().message, c.message) << c.what;
  }
}

TEST_F(DownloadTest, StatusAndTransferFailures) {
  // The 599 route sends its own reason text, yet the expected message ignores it: the wording
  // comes from the status code.
  server.routes({{"/503", {{"status", 503}, {"body", "busy"}}},
                 {"/404", {{"status", 404}}},
                 {"/599", {{"status", 599}, {"reason", "Custom"}}},
                 {"/cut", {{"status", 200}, {"body_file", archive_path}, {"truncate", 1000}}}});
  struct Case {
    const char* path;
    const char* message;
  };
  const Case cases[] = {
      {"/503", "`Download request failed with status: 503 Service Unavailable`"},
      {"/404", "`Download request failed with status: 404 Not Found`"},
      {"/599", "`Download request failed with status: 599 <unknown status code>`"},
      {"/cut", "transfer closed with"},
  };
  for (const auto& c : cases) {
    offer.download_url = server.url(c.path);
    int completions = 0;
    auto bytes = download_update(offer, nullptr, [&] { ++completions; });
    ASSERT_FALSE(bytes) << c.path;
    // A prefix test, because the transfer error goes on with details after the expected start.
    EXPECT_EQ(bytes.error().message.rfind(c.message, 0), 0u) << bytes.error().message;
    // A failed download must not report completion, whether it failed on the status or halfway
    // through the body.
    EXPECT_EQ(completions, 0) << c.path;
  }
}

TEST_F(DownloadTest, ArchiveIsBoundedInSizeAndInTime) {
  server.routes({{"/endless", {{"status", 200}, {"body", "x"}, {"endless", true}}},
                 {"/announced", {{"status", 200}, {"body", "x"}, {"headers", {{"Content-Length", "2097153"}}}}},
                 {"/trickle", {{"status", 200}, {"body", "x"}, {"endless", true}, {"chunk", 1}, {"delay", 0.1}}},
                 {"/release.tar.gz", {{"status", 200}, {"body_file", archive_path}}}});
  // 2 << 20 is 2097152 bytes; "/announced" declares one byte more and is refused for it.
  offer.limits.archive_bytes = 2 << 20;
  offer.limits.stall_timeout = std::chrono::milliseconds(1500);
  struct Case {
    const char* path;
    const char* message;
  };
  const Case cases[] = {
      {"/endless", "the release archive is larger than 2 MiB, the most this build accepts"},
      {"/announced", "the release archive is larger than 2 MiB, the most this build accepts"},
      {"/trickle", "the transfer stalled: less than 1024 bytes arrived in 1500 ms"},
  };
  for (const auto& c : cases) {
    offer.download_url = server.url(c.path);
    auto bytes = download_update(offer, nullptr, nullptr);
    ASSERT_FALSE(bytes) << c.path;
    EXPECT_EQ(bytes.error().message, c.message) << c.path;
  }
  // Exactly at the limit is fine.
  offer.limits.archive_bytes = archive.size();
  offer.download_url = server.url("/release.tar.gz");
  // The limit equals the archive's size, so this tells "larger than" from "at least".
  auto exact = download_update(offer, nullptr, nullptr);
  EXPECT_TRUE(exact) << exact.error().message;
}

#if defined(__SANITIZE_ADDRESS__)
// A constant instead of an #if around the test, so the test body is compiled in both builds and
// skipped at run time.
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

TEST_F(DownloadTest, RunningOutOfMemoryEndsTheDownloadNotTheProcess) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
  // A child process with a cap on its address space receives an endless archive under a limit
  // far above that cap: the buffer cannot grow, and the download must fail with a message
  // instead of unwinding through libcurl.
  server.routes({{"/endless", {{"status", 200}, {"body", "x"}, {"endless", true}, {"chunk", 1 << 20}}}});
  offer.download_url = server.url("/endless");
  // 4 GiB, far more than the child may allocate, so memory runs out before the size limit is
  // reached.
  offer.limits.archive_bytes = std::uint64_t{4} << 30;
  // Created before the fork so that both processes hold it; the child sends its error text through
  // it.
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child must leave through _exit(). Returning would run the rest of the test program and the
  // fixture's cleanup a second time.
  if (child == 0) {
    ::close(report[0]);
    long vm_kib = 0;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      // stol() skips the blanks after the label and stops before the unit, so "VmSize:   5000 kB"
      // gives 5000.
      if (line.rfind("VmSize:", 0) == 0) vm_kib = std::stol(line.substr(7));
    }
    // The cap is today's address space plus 256 MiB, so code already loaded keeps working. With
    // 100000 KiB in use it is 362144 KiB, or 370835456 bytes.
    const rlim_t cap = static_cast<rlim_t>(vm_kib + 256 * 1024) * 1024;
    const rlimit limit{cap, cap};
    ::setrlimit(RLIMIT_AS, &limit);
    auto bytes = download_update(offer, nullptr, nullptr);
    // An unexpected success is sent as text too, so the comparison in the parent fails with a
    // readable value.
    const std::string message = bytes ? "no error" : bytes.error().message;
    const ssize_t n = ::write(report[1], message.data(), message.size());
    ::_exit(n >= 0 ? 0 : 1);
  }
  ::close(report[1]);
  // The parent has closed its own write end by now; otherwise the loop below would never see the
  // end of the data.
  std::string message;
  char buffer[512];
  // Reads until the child's end closes, and before waitpid(), so a child blocked on a full pipe
  // can't leave both waiting.
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) message.append(buffer, static_cast<std::size_t>(n));
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // An uncaught exception or a crash ends the child by a signal, which makes WIFEXITED false.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the process ended abnormally: " << status;
  EXPECT_EQ(message, "not enough memory to hold the release archive");
}

}  // namespace
}  // namespace qorva::update
