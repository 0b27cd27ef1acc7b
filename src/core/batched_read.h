// read_files: several members of one listed folder in one answer, each with
// its own failure, so that indexing a folder pays one round trip to the
// host for many spectra instead of one for each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "result.h"

namespace quelmo {

// The folders that read_dir has listed for one window's page: a batched
// read reads members of these alone. Shared by the window's worker threads.
class ListedFolders {
 public:
  void add(const std::string& folder);
  bool has(const std::string& folder) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_set<std::string> folders_;
};

// The most names one call may ask for.
inline constexpr std::size_t kMaxBatchNames = 1024;
// The most bytes one answer holds; a member that would take it beyond is
// answered "apart", for the page to read it with read_file.
inline constexpr std::uint64_t kMaxBatchBytes = std::uint64_t{64} << 20;  // 64 MiB
// Every member's bytes start on a multiple of this in the answer, so that
// the page may view them as arrays of any element size.
inline constexpr std::size_t kBatchAlignment = 8;

// The answer's bytes: the members' bytes one after another, each starting
// on a multiple of kBatchAlignment, then the manifest, a JSON array with one
// record per name in the order asked ({"offset", "length"} for bytes read,
// {"failure": text} with read_file's failure text, {"apart": true}), then
// the manifest's length as 4 bytes, least significant first. Only plain
// member names are read: a name with a separator, "." or ".." fails.
Result<std::vector<std::uint8_t>> readFiles(const std::string& folder, const std::vector<std::string>& names,
                                            const ListedFolders& listed);

}  // namespace quelmo
