#pragma once
// The installer's two private directories and the small file-system helpers around them.

#include <optional>
#include <string>

#include "lib/base/result.h"

namespace qorva::update {

inline constexpr const char* kBackupPrefix = "velto_current_app";
inline constexpr const char* kStagingPrefix = "velto_updated_app";

// Creates `dir/<prefix><six random letters or digits>` with mode 0700 and returns its path.
// A name already taken is drawn again (a bounded number of times).
Result<std::string> make_private_dir(const std::string& dir, const std::string& prefix);

// "cannot <what> <path>: <system message>" for an errno value.
std::string io_message(const std::string& what, const std::string& path, int err);

// True when something exists at `path` (not following a final symbolic link).
bool exists_nofollow(const std::string& path);

// Recursive removal that never follows links; errors are ignored.
void remove_tree(const std::string& path);

// The parent directory of a path ("/a/b" -> "/a", "/a" -> "/").
std::string parent_of(const std::string& path);

// TMPDIR when set and not empty, else /tmp.
std::string temp_directory();
// HOME when set and not empty, else the account database; nullopt when neither knows.
std::optional<std::string> home_directory();

}  // namespace qorva::update
