// BenchLog: exact line texts, the processMs arithmetic, and whole lines on the right stream.

#include "src/diagnostics/bench_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "src/diagnostics/process_start.h"

namespace qorva::diagnostics {
namespace {

TEST(BenchLogRender, TemplatesAreExact) {
  struct Case {
    std::string line;
    std::string expected;
  };
  const Case cases[] = {
      {BenchLog::render_preflight_status("microphone", 0),
       "[bench] {\"phase\":\"tcc\",\"device\":\"microphone\",\"status\":0}\n"},
      {BenchLog::render_preflight_status("camera", -7),
       "[bench] {\"phase\":\"tcc\",\"device\":\"camera\",\"status\":-7}\n"},
      {BenchLog::render_preflight_answer("camera", true),
       "[bench] {\"phase\":\"tcc\",\"device\":\"camera\",\"granted\":true}\n"},
      {BenchLog::render_preflight_answer("microphone", false),
       "[bench] {\"phase\":\"tcc\",\"device\":\"microphone\",\"granted\":false}\n"},
      {BenchLog::render_launch("https://qorvastudio.vn/studio"),
       "[bench] {\"phase\":\"launch\",\"url\":\"https://qorvastudio.vn/studio\"}\n"},
      // Inserted unescaped, even when that breaks the JSON.
      {BenchLog::render_launch("a\"b\\c\td"), "[bench] {\"phase\":\"launch\",\"url\":\"a\"b\\c\td\"}\n"},
      {BenchLog::render_launch(""), "[bench] {\"phase\":\"launch\",\"url\":\"\"}\n"},
      {BenchLog::render_page_load(0), "[bench] {\"phase\":\"page_load\",\"processMs\":0}\n"},
      {BenchLog::render_page_load(1999), "[bench] {\"phase\":\"page_load\",\"processMs\":1999}\n"},
      {BenchLog::render_page_report(""), "[bench] \n"},
      {BenchLog::render_page_report("one\ntwo"), "[bench] one\ntwo\n"},
      {BenchLog::render_update_failure("Could not fetch a valid release JSON from the remote"),
       "[update] Could not fetch a valid release JSON from the remote\n"},
      // An [update] line stays one physical line whatever a value inserted into it holds; the
      // page's own [bench] lines above stay as the page wrote them.
      {BenchLog::render_update_failure("unexpected version 0.2.0\n[update] forged\r\x1b[2K"),
       "[update] unexpected version 0.2.0\\n[update] forged\\x0d\\x1b[2K\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.line, c.expected);
}

TEST(ProcessMs, TruncatesAndNeverGoesNegative) {
  struct Case {
    MonotonicInstant start, now;
    std::string ms;
  };
  const Case cases[] = {
      {{10, 0}, {11, 999'900'000}, "1999"},           // 1.9999 s is 1999, not 2000
      {{10, 0}, {10, 999'999}, "0"},                  // under one millisecond
      {{10, 500'000'000}, {11, 499'999'999}, "999"},  // borrow across the second
      {{10, 0}, {10, 0}, "0"},
      {{12, 0}, {11, 0}, "0"},  // clock before the start: zero
      {{5, 1}, {5, 0}, "0"},
      // Extremes of the representation stay exact (no 64-bit overflow).
      {{INT64_MIN, 0}, {INT64_MAX, 999'999'999}, "18446744073709551615999"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_decimal(elapsed_ms(c.start, c.now)), c.ms)
        << c.start.seconds << "." << c.start.nanoseconds << " -> " << c.now.seconds << "."
        << c.now.nanoseconds;
  }
}

TEST(ProcessMs, DecimalCoversTheWholeRange) {
  EXPECT_EQ(to_decimal(0), "0");
  EXPECT_EQ(to_decimal(10), "10");
  EXPECT_EQ(to_decimal(~uint128{0}), "340282366920938463463374607431768211455");
}

TEST(ProcessMs, MonotonicClockMovesForward) {
  const MonotonicInstant a = MonotonicInstant::now();
  const MonotonicInstant b = MonotonicInstant::now();
  EXPECT_GE(b.seconds * 1'000'000'000 + b.nanoseconds, a.seconds * 1'000'000'000 + a.nanoseconds);
  EXPECT_GE(a.nanoseconds, 0);
  EXPECT_LT(a.nanoseconds, 1'000'000'000);
}

// Captures both streams through pipes for one test.
class BenchLogStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe(out_), 0);
    ASSERT_EQ(::pipe(err_), 0);
    previous_ = BenchLog::redirect_for_testing({out_[1], err_[1]});
  }
  void TearDown() override {
    BenchLog::redirect_for_testing(previous_);
    for (int fd : {out_[0], out_[1], err_[0], err_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  // Closes the write ends and reads everything written.
  std::pair<std::string, std::string> drain() {
    BenchLog::redirect_for_testing(previous_);
    ::close(out_[1]);
    ::close(err_[1]);
    out_[1] = err_[1] = -1;
    return {read_all(out_[0]), read_all(err_[0])};
  }
  static std::string read_all(int fd) {
    std::string data;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) data.append(buf, static_cast<std::size_t>(n));
    return data;
  }
  int out_[2] = {-1, -1};
  int err_[2] = {-1, -1};
  BenchLog::Fds previous_;
};

TEST_F(BenchLogStreams, EachFamilyGoesToItsOwnStream) {
  BenchLog::preflight_status("microphone", 3);
  BenchLog::update_failure("boom");
  BenchLog::page_report("x");
  auto [out, err] = drain();
  EXPECT_EQ(out,
            "[bench] {\"phase\":\"tcc\",\"device\":\"microphone\",\"status\":3}\n"
            "[bench] x\n");
  EXPECT_EQ(err, "[update] boom\n");
}

TEST_F(BenchLogStreams, LineIsReadableAsSoonAsWritten) {
  BenchLog::launch("u");
  char buf[128];
  const ssize_t n = ::read(out_[0], buf, sizeof buf);  // blocks until the line is there
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), "[bench] {\"phase\":\"launch\",\"url\":\"u\"}\n");
}

TEST_F(BenchLogStreams, ConcurrentLinesNeverMix) {
  // Lines longer than a pipe's atomic write size so that only the lock keeps them whole; a
  // reader thread keeps the pipe from filling up.
  const std::string a(9000, 'a');
  const std::string b(9000, 'b');
  std::string collected;
  std::thread reader([&] { collected = read_all(out_[0]); });
  std::vector<std::thread> writers;
  for (const std::string* text : {&a, &b, &a, &b}) {
    writers.emplace_back([text] {
      for (int i = 0; i < 50; ++i) BenchLog::page_report(*text);
    });
  }
  for (auto& w : writers) w.join();
  BenchLog::redirect_for_testing(previous_);
  ::close(out_[1]);
  out_[1] = -1;
  reader.join();

  std::size_t lines = 0;
  std::size_t pos = 0;
  while (pos < collected.size()) {
    const std::size_t end = collected.find('\n', pos);
    ASSERT_NE(end, std::string::npos);
    const std::string line = collected.substr(pos, end - pos);
    EXPECT_TRUE(line == "[bench] " + a || line == "[bench] " + b) << "mixed line at " << pos;
    ++lines;
    pos = end + 1;
  }
  EXPECT_EQ(lines, 200u);
}

// The lines of `text` and how often each occurs; a last line without a line feed counts as "".
std::map<std::string, int> count_lines(const std::string& text) {
  std::map<std::string, int> counts;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) {
      ++counts[""];
      break;
    }
    ++counts[text.substr(pos, end - pos)];
    pos = end + 1;
  }
  return counts;
}

TEST_F(BenchLogStreams, UpdateAndOtherErrorLinesShareOneLockBesideStandardOutput) {
  // The update task's line and the bridge's notices go to standard error from different
  // threads while page lines go to standard output: each stream keeps whole lines.
  const std::string update(9000, 'u');
  const std::string notice(9000, 'n');
  const std::string page(9000, 'p');
  std::string out, err;
  std::thread out_reader([&] { out = read_all(out_[0]); });
  std::thread err_reader([&] { err = read_all(err_[0]); });
  std::vector<std::thread> writers;
  for (int t = 0; t < 2; ++t) {
    writers.emplace_back([&] {
      for (int i = 0; i < 40; ++i) BenchLog::update_failure(update);
    });
    writers.emplace_back([&] {
      for (int i = 0; i < 40; ++i) BenchLog::error_line(notice);
    });
    writers.emplace_back([&] {
      for (int i = 0; i < 40; ++i) BenchLog::page_report(page);
    });
  }
  for (auto& w : writers) w.join();
  BenchLog::redirect_for_testing(previous_);
  ::close(out_[1]);
  ::close(err_[1]);
  out_[1] = err_[1] = -1;
  out_reader.join();
  err_reader.join();
  EXPECT_EQ(count_lines(err), (std::map<std::string, int>{{"[update] " + update, 80}, {notice, 80}}));
  EXPECT_EQ(count_lines(out), (std::map<std::string, int>{{"[bench] " + page, 80}}));
}

}  // namespace
}  // namespace qorva::diagnostics
