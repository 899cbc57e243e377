// The update channel's framing and records, over a real socket pair: what crosses it arrives byte
// for byte, and what a misbehaving update process could send is refused within its bounds.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>

#include "src/update/update_channel.h"

namespace qorva::update {
namespace {

// A connected stream in which the tests mostly write to fds[0] and read from fds[1]. A value of -1
// marks an end that is already closed, which the destructor skips. The constructor uses EXPECT
// because ASSERT returns from its function and does not compile in a constructor.
struct Pair {
  int fds[2] = {-1, -1};
  Pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
  ~Pair() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  void write_raw(const std::string& bytes) const {
    ASSERT_EQ(::write(fds[0], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Storing -1 keeps the destructor from closing the same number again, which could by then belong
  // to another descriptor.
  void close_writer() { ::close(std::exchange(fds[0], -1)); }
};

// Encodes a length or count as the frames carry it, lowest byte first: 258 becomes 02 01 00 00.
std::string u32(std::uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xffU));
  return out;
}

TEST(UpdateChannel, MessagesArriveByteForByte) {
  Pair pair;
  // The explicit length 6 keeps the zero byte from ending the string. The empty field and the one
  // of 70000 bytes, too long for a 16-bit length, cover both ends. The message is sent before
  // anyone reads, so it has to fit into the socket's buffer.
  const Message sent = {kDone, std::string("a\0b\n\xff\xfe", 6), "", std::string(70000, 'x')};
  ASSERT_TRUE(send_message(pair.fds[0], sent));
  auto got = receive_message(pair.fds[1]);
  // The outer value says whether receiving worked, the inner one whether there was a message; an
  // orderly end has the first without the second.
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, sent);
  pair.close_writer();
  auto end = receive_message(pair.fds[1]);
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end) << "a close between messages is the end, not an error";
}

TEST(UpdateChannel, MalformedFramesAreRefused) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  // A frame is its length, a field count, then each field with its own length. In the fourth case
  // the 12 bytes are count, field length and "abcd", but the field claims 100. In the last, the 10
  // bytes hold one field of length 1, which takes "a" and leaves "b" over.
  const Case cases[] = {
      {"larger than the bound", u32(static_cast<std::uint32_t>(kMaxMessageBytes) + 1)},
      {"too short to hold a count", u32(2) + "ab"},
      {"too many fields", u32(4) + u32(65)},
      {"a field longer than the frame", u32(12) + u32(1) + u32(100) + "abcd"},
      {"bytes after the last field", u32(10) + u32(1) + u32(1) + "ab"},
  };
  for (const auto& c : cases) {
    Pair pair;
    pair.write_raw(c.bytes);
    // Keeps a receiver that wants more bytes from waiting forever. It would then report a peer
    // that is gone, which is not an error, so the check below passes only if the frame itself was
    // refused.
    pair.close_writer();
    auto got = receive_message(pair.fds[1]);
    EXPECT_FALSE(got) << c.what;
  }
}

// A peer that ends in the middle of a message, or with what it was sent still unread (the
// kernel then resets the channel), is gone, like one that closed it between messages.
TEST(UpdateChannel, APeerThatIsGoneEndsTheConversation) {
  // The first announces 100 bytes and delivers 4; the second stops halfway through the length
  // itself.
  const std::string cases[] = {u32(100) + u32(1), std::string("\x05\x00", 2)};
  for (const auto& bytes : cases) {
    Pair pair;
    pair.write_raw(bytes);
    pair.close_writer();
    auto got = receive_message(pair.fds[1]);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_FALSE(*got);
  }
  Pair reset;
  ASSERT_TRUE(send_message(reset.fds[0], {kRequest}));  // never read by the other side
  ::close(std::exchange(reset.fds[1], -1));
  // After the reset a read can fail with ECONNRESET instead of returning zero bytes, and that too
  // has to count as the end.
  auto got = receive_message(reset.fds[0]);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_FALSE(*got);
}

TEST(UpdateChannel, RequestAndAnswerRoundTrip) {
  UpdateRequest request;
  request.settings.endpoints = {"https://a.example/latest.json", "https://b.example/{{target}}"};
  request.settings.pubkey = "RWQ key";
  // Only two of the five flags checked below are set, so a flag decoded into its neighbour's place
  // would show.
  request.settings.dangerous_accept_invalid_certs = true;
  request.settings.allow_downgrades = true;
  request.settings.archive_limit_mib = 8;
  request.settings.stall_timeout_secs = 2;
  request.current_version = "0.1.1";
  request.identifier = "vn.qorvastudio.studio";
  request.bundle = {"/opt/QORVA Studio", 2049, 1234567};
  request.shell = 4242;
  auto back = decode_request(encode_request(request));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->settings.endpoints, request.settings.endpoints);
  EXPECT_EQ(back->settings.pubkey, request.settings.pubkey);
  EXPECT_FALSE(back->settings.dangerous_insecure_transport_protocol);
  EXPECT_TRUE(back->settings.dangerous_accept_invalid_certs);
  EXPECT_FALSE(back->settings.dangerous_accept_invalid_hostnames);
  EXPECT_FALSE(back->settings.require_signed_version);
  EXPECT_TRUE(back->settings.allow_downgrades);
  EXPECT_EQ(back->settings.archive_limit_mib, 8u);
  EXPECT_EQ(back->settings.stall_timeout_secs, 2u);
  EXPECT_EQ(back->current_version, "0.1.1");
  EXPECT_EQ(back->identifier, request.identifier);
  EXPECT_EQ(back->bundle.path, request.bundle.path);
  EXPECT_EQ(back->bundle.device, 2049u);
  EXPECT_EQ(back->bundle.inode, 1234567u);
  EXPECT_EQ(back->shell, 4242);

  Message bad = encode_request(request);
  // The index follows the order in which encode_request writes the fields; if that order changes,
  // it has to change too.
  bad[11] = "2";  // not a pair of flags
  EXPECT_FALSE(decode_request(bad));
  bad = encode_request(request);
  // Starts with digits, so a parser that stopped at the first other character would accept it as
  // 42; the whole field has to be a number.
  bad[1] = "42x";
  EXPECT_FALSE(decode_request(bad));

  AuthorisedRun run;
  run.outcome = Authorisation::not_granted;
  run.status = 127;
  run.output = "Error executing command\n";
  run.detail = "Not authorized";
  auto answer = decode_authorised(encode_authorised(run));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->outcome, Authorisation::not_granted);
  EXPECT_EQ(answer->status, 127);
  EXPECT_EQ(answer->output, run.output);
  EXPECT_EQ(answer->detail, run.detail);
  // The status and the two texts are well formed, which leaves the outcome as the only ground for
  // refusal.
  EXPECT_FALSE(decode_authorised({kAuthorised, "9", "0", "", ""})) << "an outcome that does not exist";
}

}  // namespace
}  // namespace qorva::update
