/*
 * Fetches an offer's archive into a memory buffer and hands it on only after its signature has
 * been verified. The header callback settles the status, the announced length and an early size
 * refusal, and the body callback relies on those results for each chunk. Both record their
 * findings in locals that are examined once the request returns, because a callback can refuse
 * data but cannot return a Result. Verification comes last, over the complete buffer.
 */
#include "src/update/download.h"

#include <charconv>
#include <new>

#include "lib/minisign/verify_release.h"

namespace qorva::update {

// The characters are vetted before the conversion, so from_chars can fail only on a number too
// large for 64 bits. "+1024" gives 1024, while "++5", "12 " and an empty value give nullopt.
std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7e))) return std::nullopt;
  }
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t total = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), total);
  if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return total;
}

Result<VerifiedArchive> download_verified(const UpdateOffer& offer, const ProgressObserver& progress,
                                          const CompletionObserver& done) {
  Headers headers = offer.headers;
  // This empty outcome only lends its header lookup, so an Accept header that came with the offer
  // is kept and not doubled.
  HttpOutcome probe;
  probe.headers = headers;
  if (!probe.header("Accept")) headers.emplace_back("Accept", "application/octet-stream");

  auto request = HttpRequest::create(HttpSetup::from(offer));
  if (!request) return std::unexpected(request.error());

  std::vector<std::uint8_t> body;
  std::optional<std::uint64_t> total;
  bool success = false;
  bool out_of_memory = false;
  bool too_large = false;
  const std::uint64_t limit = offer.limits.archive_bytes;
  const HttpOutcome outcome = request->get(
      offer.download_url, headers,
      [&](const HttpOutcome& response) {
        success = response.status >= 200 && response.status <= 299;
        if (!success) return;
        if (auto length = response.header("Content-Length")) total = parse_content_length(*length);
        if (total && *total > limit) too_large = true;
        // Reserve what the server announced, so the buffer is not copied while it grows; the
        // announcement is not trusted, so a failed reservation is not an error.
        if (total && *total <= limit) {
          try {
            body.reserve(static_cast<std::size_t>(*total));
          } catch (const std::bad_alloc&) {  // NOLINT(bugprone-empty-catch): it then grows as data comes
          }
        }
      },
      [&](std::span<const std::uint8_t> chunk) {
        if (!success) return false;  // the status decides; the error body is not wanted
        // body never grows past limit, so the subtraction cannot wrap. With a limit of 100 and 90
        // bytes held, a chunk of 10 is taken and one of 11 ends the transfer. This also covers a
        // server that announces no length or a wrong one.
        if (too_large || chunk.size() > limit - body.size()) {
          too_large = true;
          return false;
        }
        try {
          body.insert(body.end(), chunk.begin(), chunk.end());
        } catch (const std::bad_alloc&) {
          out_of_memory = true;  // no exception may unwind through libcurl
          return false;
        }
        if (progress) progress(chunk.size(), total);
        return true;
      });
  // The callbacks' flags are read before the outcome, so the message names the real cause and not
  // the error of a transfer cut short on purpose. The HTTP status is tested ahead of outcome.error
  // for the same reason.
  if (out_of_memory) return fail("not enough memory to hold the release archive");
  if (too_large) {
    return fail("the release archive is larger than " + size_text(limit) + ", the most this build accepts");
  }
  if (outcome.responded() && !(outcome.status >= 200 && outcome.status <= 299)) {
    return fail("`Download request failed with status: " + std::to_string(outcome.status) + " " +
                reason_phrase(outcome.status) + "`");
  }
  if (outcome.error) return fail(*outcome.error);
  if (done) done();

  minisign::ReleaseCheck check;
  check.archive = body;
  check.signature_base64 = offer.signature;
  check.pubkey_base64 = offer.pubkey;
  check.announced_version = offer.version;
  check.require_signed_version = offer.require_signed_version;
  auto verified = minisign::verify_signed_release(check);
  if (!verified) return std::unexpected(verified.error());
  return VerifiedArchive{std::move(body), std::move(verified->signed_version)};
}

Result<std::vector<std::uint8_t>> download_update(const UpdateOffer& offer, const ProgressObserver& progress,
                                                  const CompletionObserver& done) {
  auto archive = download_verified(offer, progress, done);
  if (!archive) return std::unexpected(archive.error());
  return std::move(archive->bytes);
}

}  // namespace qorva::update
