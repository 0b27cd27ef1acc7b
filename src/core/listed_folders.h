// Folders the page has listed, held open in the page's own process, so that
// a file of one of them can be opened there instead of by the host. Only
// what can be opened at once, from what the system already holds in memory,
// is opened here; every other read goes to the host, which answers it as it
// answers any read (and says why one fails).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>

#include "file_descriptor.h"
#include "open_file.h"

namespace quelmo {

class ListedFolders {
 public:
  // A page lists its session folder and its subfolders; beyond this many,
  // the folder listed longest ago is let go (its files are read by the host).
  static constexpr std::size_t kMaxFolders = 64;

  // `folderPath` exactly as the listing's call gave it.
  void remember(const std::string& folderPath, FileDescriptor folder);
  void clear() { folders_.clear(); }

  // The regular file `path` names when it is a member of a listed folder,
  // named as the listing named it, and can be opened without waiting on the
  // disk and without following a link; nothing otherwise.
  std::optional<OpenFile> openCached(const std::string& path, std::uint64_t limit = kMaxFileBytes) const;

 private:
  // Each folder under the prefix its members' paths start with.
  std::deque<std::pair<std::string, FileDescriptor>> folders_;
};

}  // namespace quelmo
