/*
 * Carries messages over a stream socket and turns requests and authorisation results into messages
 * and back. On the wire a frame is the body's length, then the body: a field count, then each
 * field as a length and its bytes. send_message builds that frame and receive_message takes it
 * apart, checking each length before using it. The encode and decode functions work above this on
 * field positions alone, so each pair must change together.
 */
#include "src/update/update_channel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace qorva::update {
namespace {

// A received message with more fields is refused. With 14 fields taken by the fixed part, a
// request has room for 50 endpoints.
constexpr std::size_t kMaxFields = 64;
constexpr std::size_t kRequestFields = 14;  // before the endpoints

// Lowest byte first, whatever the machine's own order: 258 goes out as 2, 1, 0, 0.
void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xffU));
}

// The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended over the higher
// bytes.
std::uint32_t get_u32(const char* in) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= std::uint32_t{static_cast<unsigned char>(in[i])} << (8 * i);
  return value;
}

// Reads exactly `size` bytes: 1 when they came, 0 when the other side is gone (closed or reset
// the channel), -1 on another error (errno set).
int read_exact(int fd, char* data, std::size_t size) {
  // A stream read may return fewer bytes than asked for, so the loop goes on until the count is
  // full.
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, data + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (n < 0 && (errno == ECONNRESET || errno == EPIPE))) return 0;
    if (n < 0) return -1;
    got += static_cast<std::size_t>(n);
  }
  return 1;
}

// The whole text must be the number: an empty text, "12x", " 12" and a value out of T's range all
// fail. After a failure `value` may still have been changed, as "12x" stores 12, so callers must
// drop it.
template <class T>
bool parse_number(const std::string& text, T& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

}  // namespace

// The frame is complete and its size checked before the first byte goes out, so a message that is
// too large leaves the stream untouched. For {"done", ""} the body is 4 + (4 + 4) + (4 + 0) = 16
// bytes and the frame 20. A write error may leave part of a frame sent, after which the channel
// cannot carry another message.
Result<void> send_message(int fd, const Message& message) {
  std::string body;
  put_u32(body, static_cast<std::uint32_t>(message.size()));
  for (const auto& field : message) {
    put_u32(body, static_cast<std::uint32_t>(field.size()));
    body += field;
  }
  if (body.size() > kMaxMessageBytes) return fail("a message for the update channel is too large");
  std::string frame;
  put_u32(frame, static_cast<std::uint32_t>(body.size()));
  frame += body;
  std::size_t done = 0;
  while (done < frame.size()) {
    // MSG_NOSIGNAL: a closed peer is an error here, never a SIGPIPE.
    const ssize_t n = ::send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(std::string("cannot write to the update channel: ") + std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Result<std::optional<Message>> receive_message(int fd, std::size_t max_bytes) {
  char head[4];
  const int got = read_exact(fd, head, sizeof head);
  if (got == 0) return std::optional<Message>();
  const auto broken = [] {
    return fail(std::string("cannot read from the update channel: ") + std::strerror(errno));
  };
  if (got < 0) return broken();
  const std::uint32_t size = get_u32(head);
  // Checked before the body is allocated, so the peer's number cannot ask for more than
  // `max_bytes`. The minimum of 4 is the field count, which is read without a further check. A
  // refusal here leaves the body unread, so a later call would not start at a frame.
  if (size > max_bytes || size < 4) return fail("the update channel carried a malformed message");
  std::string body(size, '\0');
  const int rest = read_exact(fd, body.data(), body.size());
  if (rest == 0) return std::optional<Message>();
  if (rest < 0) return broken();
  const std::uint32_t count = get_u32(body.data());
  if (count > kMaxFields) return fail("the update channel carried a malformed message");
  Message message;
  std::size_t at = 4;
  for (std::uint32_t i = 0; i < count; ++i) {
    // `at` never passes body.size(), so this subtraction and the one below cannot wrap.
    if (body.size() - at < 4) return fail("the update channel carried a malformed message");
    const std::uint32_t length = get_u32(body.data() + at);
    at += 4;
    if (body.size() - at < length) return fail("the update channel carried a malformed message");
    message.emplace_back(body, at, length);
    at += length;
  }
  // The fields must use up the body exactly; bytes left over make the message malformed.
  if (at != body.size()) return fail("the update channel carried a malformed message");
  return std::optional<Message>(std::move(message));
}

// The order here is the format that decode_request reads by index. Endpoints come last because
// their number varies, and a new fixed field must go before them and raise kRequestFields. Field
// 11 holds two flags: "10" means a signed version is required and downgrades are not allowed.
Message encode_request(const UpdateRequest& r) {
  const auto flag = [](bool on) { return std::string(on ? "1" : "0"); };
  const UpdaterSettings& s = r.settings;
  Message m = {kRequest,
               std::to_string(r.shell),
               r.current_version,
               r.identifier,
               r.bundle.path,
               std::to_string(r.bundle.device),
               std::to_string(r.bundle.inode),
               s.pubkey,
               flag(s.dangerous_insecure_transport_protocol),
               flag(s.dangerous_accept_invalid_certs),
               flag(s.dangerous_accept_invalid_hostnames),
               flag(s.require_signed_version) + flag(s.allow_downgrades),
               std::to_string(s.archive_limit_mib),
               std::to_string(s.stall_timeout_secs)};
  m.insert(m.end(), s.endpoints.begin(), s.endpoints.end());
  return m;
}

Result<UpdateRequest> decode_request(const Message& m) {
  const auto bad = [] { return fail("the update process was handed a malformed request"); };
  if (m.size() < kRequestFields || m[0] != kRequest) return bad();
  UpdateRequest r;
  const auto flag = [](const std::string& text, std::size_t at, bool& out) {
    if (at >= text.size() || (text[at] != '0' && text[at] != '1')) return false;
    out = text[at] == '1';
    return true;
  };
  UpdaterSettings& s = r.settings;
  if (!parse_number(m[1], r.shell) || !parse_number(m[5], r.bundle.device) ||
      !parse_number(m[6], r.bundle.inode) || !flag(m[8], 0, s.dangerous_insecure_transport_protocol) ||
      !flag(m[9], 0, s.dangerous_accept_invalid_certs) ||
      !flag(m[10], 0, s.dangerous_accept_invalid_hostnames) || m[11].size() != 2 ||
      !flag(m[11], 0, s.require_signed_version) || !flag(m[11], 1, s.allow_downgrades) ||
      !parse_number(m[12], s.archive_limit_mib) || !parse_number(m[13], s.stall_timeout_secs)) {
    return bad();
  }
  r.current_version = m[2];
  r.identifier = m[3];
  r.bundle.path = m[4];
  s.pubkey = m[7];
  // Whatever follows the fixed fields is an endpoint: a message of 16 fields has two, at 14 and
  // 15. Exactly 14 fields give an empty list, which is accepted here.
  s.endpoints.assign(m.begin() + kRequestFields, m.end());
  return r;
}

// The outcome crosses as its enumerator's number, so both ends must agree on the order of
// Authorisation.
Message encode_authorised(const AuthorisedRun& run) {
  return {kAuthorised, std::to_string(static_cast<int>(run.outcome)), std::to_string(run.status), run.output,
          run.detail};
}

Result<AuthorisedRun> decode_authorised(const Message& m) {
  AuthorisedRun run;
  int outcome = -1;
  // The range check comes before the cast and relies on `ran` being the lowest enumerator and
  // `unavailable` the highest.
  if (m.size() != 5 || m[0] != kAuthorised || !parse_number(m[1], outcome) ||
      !parse_number(m[2], run.status) || outcome < static_cast<int>(Authorisation::ran) ||
      outcome > static_cast<int>(Authorisation::unavailable)) {
    return fail("the update process was handed a malformed answer");
  }
  run.outcome = static_cast<Authorisation>(outcome);
  run.output = m[3];
  run.detail = m[4];
  return run;
}

}  // namespace qorva::update
