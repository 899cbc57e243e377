#include "src/diagnostics/bench_log.h"

#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <new>

#include "lib/base/line_escape.h"
#include "src/diagnostics/process_start.h"

namespace qorva::diagnostics {
namespace {

std::mutex& out_lock() {
  static std::mutex lock;
  return lock;
}

std::mutex& err_lock() {
  static std::mutex lock;
  return lock;
}

std::atomic<int> out_fd{1};
std::atomic<int> err_fd{2};

// Writes the whole line, retrying after signals and short writes. A broken or closed stream
// loses the line; nothing else is done about it.
void write_all(int fd, std::string_view line) {
  while (!line.empty()) {
    const ssize_t n = ::write(fd, line.data(), line.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Writes the parts as one line with writev(2), without joining them first, retrying after
// signals and short writes.
void write_parts(int fd, std::initializer_list<std::string_view> parts) {
  constexpr std::size_t kMaxParts = 4;
  iovec vec[kMaxParts];
  std::size_t count = 0;
  for (std::string_view part : parts) {
    if (part.empty() || count == kMaxParts) continue;
    vec[count++] = iovec{const_cast<char*>(part.data()), part.size()};
  }
  iovec* next = vec;
  while (count > 0) {
    const ssize_t n = ::writev(fd, next, static_cast<int>(count));
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    auto left = static_cast<std::size_t>(n);
    while (count > 0 && left >= next->iov_len) {
      left -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + left;
      next->iov_len -= left;
    }
  }
}

void write_out(const std::string& line) {
  std::lock_guard guard(out_lock());
  write_all(out_fd.load(), line);
}

void write_err(const std::string& line) {
  std::lock_guard guard(err_lock());
  write_all(err_fd.load(), line);
}

std::string join(std::initializer_list<std::string_view> parts) {
  std::string line;
  for (std::string_view part : parts) line += part;
  return line;
}

}  // namespace

std::string BenchLog::render_preflight_status(std::string_view device, int status) {
  return join(
      {R"([bench] {"phase":"tcc","device":")", device, R"(","status":)", std::to_string(status), "}\n"});
}

std::string BenchLog::render_preflight_answer(std::string_view device, bool granted) {
  return join(
      {R"([bench] {"phase":"tcc","device":")", device, R"(","granted":)", granted ? "true" : "false", "}\n"});
}

std::string BenchLog::render_launch(std::string_view url) {
  return join({R"([bench] {"phase":"launch","url":")", url, "\"}\n"});
}

std::string BenchLog::render_page_load(uint128 process_ms) {
  return join({R"([bench] {"phase":"page_load","processMs":)", to_decimal(process_ms), "}\n"});
}

std::string BenchLog::render_page_report(std::string_view text) { return join({"[bench] ", text, "\n"}); }

std::string BenchLog::render_update_failure(std::string_view message) {
  // Messages carry values from the feed, the archive and the system: one physical line always.
  return join({"[update] ", escape_controls(message), "\n"});
}

void BenchLog::preflight_status(std::string_view device, int status) {
  write_out(render_preflight_status(device, status));
}

void BenchLog::preflight_answer(std::string_view device, bool granted) {
  write_out(render_preflight_answer(device, granted));
}

void BenchLog::launch(std::string_view url) { write_out(render_launch(url)); }

void BenchLog::page_load(uint128 process_ms) { write_out(render_page_load(process_ms)); }

// The page's text can be many megabytes: it goes out as it is, beside the prefix and the line
// feed, under the same lock as every other line.
void BenchLog::page_report(std::string_view text) {
  std::lock_guard guard(out_lock());
  write_parts(out_fd.load(), {"[bench] ", text, "\n"});
}

void BenchLog::update_failure(std::string_view message) {
  try {
    write_err(render_update_failure(message));
  } catch (const std::bad_alloc&) {
    // Out of memory while reporting: a fixed line, written without allocating.
    static constexpr std::string_view kLine = "[update] not enough memory to report the update's failure\n";
    std::lock_guard guard(err_lock());
    write_all(err_fd.load(), kLine);
  }
}

void BenchLog::error_line(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  write_err(line);
}

BenchLog::Fds BenchLog::redirect_for_testing(Fds fds) {
  std::scoped_lock guard(out_lock(), err_lock());
  return Fds{out_fd.exchange(fds.out), err_fd.exchange(fds.err)};
}

}  // namespace qorva::diagnostics
