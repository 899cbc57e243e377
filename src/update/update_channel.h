#pragma once
// The channel between the shell and its update process: a stream socket, over which each side
// sends whole messages. A message is a short list of byte strings (the first names its kind),
// framed by lengths, so paths and messages cross it byte for byte whatever they hold.
//
//   shell -> process   request     what the process needs: the settings, version, identifier,
//                                  the bundle found at start and the shell's process id
//   process -> shell   ready       the private work directory the process made for itself
//   process -> shell   authorise   the staged archive and signature files and the version, for
//                                  the privileged replacement the shell runs
//   shell -> process   authorised  how that run ended
//   process -> shell   done        the flow's end: nothing more, or the failure's message
//
// Thread rules: one thread reads and one thread writes each end; the calls block.

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/result.h"
#include "src/update/authoriser.h"
#include "src/update/bundle_path.h"
#include "src/update/updater_settings.h"

namespace qorva::update {

using Message = std::vector<std::string>;

// The largest message either side accepts; the request's endpoints and the helper's output
// (at most 64 KiB) fit well within it.
inline constexpr std::size_t kMaxMessageBytes = std::size_t{1} << 20;

Result<void> send_message(int fd, const Message& message);
// The next message; nullopt when the other side is gone: it closed the channel (between
// messages or in the middle of one) or reset it. A message larger than `max_bytes` or one that
// breaks the format is an error.
Result<std::optional<Message>> receive_message(int fd, std::size_t max_bytes = kMaxMessageBytes);

struct UpdateRequest {
  UpdaterSettings settings;
  std::string current_version;
  std::string identifier;
  BundleLocation bundle;
  pid_t shell = 0;  // the process that started the update process
};

Message encode_request(const UpdateRequest& request);
Result<UpdateRequest> decode_request(const Message& message);

Message encode_authorised(const AuthorisedRun& run);
Result<AuthorisedRun> decode_authorised(const Message& message);

inline constexpr const char* kRequest = "request";
inline constexpr const char* kReady = "ready";
inline constexpr const char* kAuthorise = "authorise";
inline constexpr const char* kAuthorised = "authorised";
inline constexpr const char* kDone = "done";

}  // namespace qorva::update
