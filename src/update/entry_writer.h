#pragma once
// Writes checked archive entries below a staging directory descriptor. Every path is walked
// from that descriptor one component at a time with O_NOFOLLOW | O_DIRECTORY, so an entry can
// never reach through a symbolic link or a file, whatever earlier entries made. The caller has
// checked the names (entry_rules.h); this class enforces what needs the file system.

#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/base/result.h"
#include "src/update/unique_fd.h"

namespace qorva::update {

using Parts = std::vector<std::string>;

struct EntryOwner {
  std::optional<uid_t> uid;
  std::optional<gid_t> gid;
};

class EntryWriter {
 public:
  EntryWriter(int root, std::string shown_root, EntryOwner owner);

  Result<void> directory(const Parts& parts, mode_t mode, timespec mtime);
  // Creates the file, then calls `fill` with its descriptor to write the data; mode, owner
  // and time are set after the data, on the descriptor.
  Result<void> file(const Parts& parts, mode_t mode, timespec mtime, const std::function<Result<void>(int fd)>& fill);
  Result<void> symlink(const Parts& parts, const std::string& target, timespec mtime);
  Result<void> hardlink(const Parts& parts, const Parts& target);

  // Gives every directory its mode, owner and time, deepest last-made first.
  Result<void> finish();

  // "<path below the staging directory> in <staging>", for messages.
  std::string shown(const Parts& parts, std::size_t count) const;

 private:
  struct DirRecord {
    Parts parts;
    mode_t mode = 0755;
    std::optional<timespec> mtime;  // unset: a parent the archive does not list
  };

  // The directory holding parts[0, count); missing ones are made when `create` is set. The
  // returned descriptor belongs to the writer and stays valid until the next call.
  Result<int> parent(const Parts& parts, std::size_t count, bool create);
  Result<UniqueFd> walk(const Parts& parts, std::size_t count, bool create);
  void remember_dir(const Parts& parts, std::size_t count, mode_t mode, std::optional<timespec> mtime);
  Result<void> set_owner_at(int dir, const std::string& name, const Parts& parts);

  int root_;
  std::string shown_root_;
  EntryOwner owner_;
  Parts cached_parts_;
  UniqueFd cached_fd_;
  std::vector<DirRecord> dirs_;
  std::unordered_map<std::string, std::size_t> dir_index_;
};

}  // namespace qorva::update
