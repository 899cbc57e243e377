// Key and signature reading, fed both the raw input as base64 and the input as the file text
// (base64-encoded here, so the line and record rules are reached), then a full verification of
// the input as a signature against a fixed key. Nothing may crash, and nothing may verify: no
// signature by that key over the fixed archive was ever made, so a success would be a forgery.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/codec/base64.h"
#include "lib/minisign/records.h"
#include "lib/minisign/verify_release.h"

namespace {

// The public half of a throwaway key made with `minisign -G -W`; its secret half was deleted.
constexpr std::string_view kKey =
    "untrusted comment: minisign public key D5D879B0B6D17AEB\n"
    "RWTretG2sHnY1Y8WuQa6jrZNnhWhhZufcJjVXiptKK8SWcu/LLDUyPEb\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qorva;
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const std::string as_file = codec::base64_encode(raw);

  (void)minisign::parse_public_key(raw);
  (void)minisign::parse_signature(raw);
  (void)minisign::parse_public_key(as_file);
  auto sig = minisign::parse_signature(as_file);
  if (sig && sig->trusted_comment.find_first_of("\r\n") != std::string::npos) __builtin_trap();

  static const std::string key = codec::base64_encode(kKey);
  static const std::uint8_t archive[] = {'f', 'u', 'z', 'z'};
  auto verified = minisign::verify_release(minisign::ReleaseCheck{
      .archive = archive, .signature_base64 = as_file, .pubkey_base64 = key, .announced_version = "0.2.0"});
  if (verified) __builtin_trap();
  return 0;
}
