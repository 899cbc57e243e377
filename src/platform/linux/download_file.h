#pragma once
// The files of one download, kept so that no existing file is ever replaced or removed.
//
// Reserving picks the first numbered name whose final name is free and whose partial name
// ("<final>.part") can be created exclusively; the web view writes into that partial file,
// which only this download owns. Completing renames it to the final name without replacing
// anything: if a file of that name appeared meanwhile, the next free number is taken.
// Discarding removes the partial file. A writer that keeps files of its own beside the partial
// one ("<partial><suffix>") gets a number whose such names are free too, so that it does not
// meet a file that was there before. Main thread only (plain file-system calls).

#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"
#include "src/shell/download_name.h"

namespace qorva::platform {

struct ReservedDownload {
  std::string directory;  // where the download goes
  shell::DownloadName name;
  unsigned number = 0;    // the candidate number the partial file was reserved for
  std::string part_path;  // the exclusive partial file, created empty
};

// Reserves the partial file for `name` in `directory`. Failures: the directory cannot be
// opened, no free name among kMaxDownloadCandidates, or the file cannot be created.
Result<ReservedDownload> reserve_download(const std::string& directory, const shell::DownloadName& name,
                                          const std::vector<std::string_view>& companion_suffixes = {});

// Moves the finished partial file to its final name, never over an existing file; returns the
// final file name (without the directory).
Result<std::string> complete_download(const ReservedDownload& download);

// Removes the partial file if it is still there.
void discard_download(const ReservedDownload& download);

}  // namespace qorva::platform
