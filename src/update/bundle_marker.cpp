/*
 * Turns a bundle marker into JSON text and back, and reads or writes it relative to an open
 * directory descriptor. Reading goes through a bounded read into parse_bundle_marker, so text from
 * a file meets the same checks as text in memory. Writing removes a regular file of that name,
 * creates a new one, and sets owner and mode through the descriptor before closing it.
 */
#include "src/update/bundle_marker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "src/update/fs_at.h"
#include "src/update/unique_fd.h"

namespace qorva::update {

Result<BundleMarker> parse_bundle_marker(std::string_view text) {
  if (text.size() > kBundleMarkerMaxBytes) return fail("the bundle marker is larger than 4 KiB");
  // With exceptions turned off, a syntax error comes back as a discarded value and is refused on
  // the next line.
  const auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return fail("the bundle marker is not a JSON object");
  BundleMarker marker;
  for (auto [key, field] : {std::pair{"identifier", &marker.identifier}, std::pair{"version", &marker.version},
                            std::pair{"installer", &marker.installer}}) {
    const auto it = value.find(key);
    if (it == value.end() || !it->is_string()) {
      return fail(std::string("the bundle marker has no string \"") + key + "\"");
    }
    *field = it->get<std::string>();
  }
  return marker;
}

std::string render_bundle_marker(const BundleMarker& marker) {
  // dump() adds the quotes and escapes; building the object by hand keeps the member order, which
  // a plain nlohmann object would sort by key.
  const auto quoted = [](const std::string& s) { return nlohmann::json(s).dump(); };
  return "{\"identifier\": " + quoted(marker.identifier) + ", \"version\": " + quoted(marker.version) +
         ", \"installer\": " + quoted(marker.installer) + "}\n";
}

Result<BundleMarker> read_bundle_marker_at(int dir) {
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, so the S_ISREG test below
  // gets to refuse it.
  UniqueFd fd(::openat(dir, kBundleMarkerName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return fail(std::string("cannot open ") + kBundleMarkerName + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return fail(std::string(kBundleMarkerName) + " is not a regular file");
  }
  // One byte more than allowed tells a marker that is too large from one that just fits.
  std::string text(kBundleMarkerMaxBytes + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::string("cannot read ") + kBundleMarkerName + ": " + std::strerror(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // A 5000-byte file leaves 4097 bytes here, which the parser's size check then refuses.
  text.resize(got);
  return parse_bundle_marker(text);
}

Result<void> write_bundle_marker_at(int dir, const BundleMarker& marker, uid_t owner, gid_t group,
                                    const std::string& shown_dir) {
  const std::string shown = shown_dir + "/" + kBundleMarkerName;
  struct stat st {};
  if (::fstatat(dir, kBundleMarkerName, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(st.st_mode)) return fail(shown + " is not a regular file");
    if (::unlinkat(dir, kBundleMarkerName, 0) != 0) return fail(io_message("replace", shown, errno));
  }
  // O_EXCL makes this fail if the name was taken again after the unlink; mode 0600 holds until the
  // content is complete.
  UniqueFd fd(::openat(dir, kBundleMarkerName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return fail(io_message("create", shown, errno));
  const std::string text = render_bundle_marker(marker);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 is reported as EIO, so the loop cannot spin without progress.
    if (n <= 0) return fail(io_message("write", shown, n < 0 ? errno : EIO));
    done += static_cast<std::size_t>(n);
  }
  // fchown leaves an id of -1 as it is, so the call is skipped when both are -1.
  if ((owner != static_cast<uid_t>(-1) || group != static_cast<gid_t>(-1)) && ::fchown(fd.get(), owner, group) != 0) {
    return fail(io_message("set the owner of", shown, errno));
  }
  if (::fchmod(fd.get(), 0644) != 0) return fail(io_message("set the mode of", shown, errno));
  // Closing by hand instead of leaving it to UniqueFd lets an error reported at close reach the
  // caller.
  if (::close(fd.release()) != 0) return fail(io_message("write", shown, errno));
  return {};
}

}  // namespace qorva::update
