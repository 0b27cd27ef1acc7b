// A file handed to a reader in another process: the host opens it and checks
// it, the page's own process reads its bytes through the descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "file_descriptor.h"
#include "result.h"

namespace quelmo {

struct OpenFile {
  FileDescriptor fd;
  std::size_t length = 0;  // as reported when opened; the file may change after
};

// The page receives a file as one buffer, and its bytes are held three
// times on the way (here, in the web view's transfer, in the page); beyond
// this size the web view's transfer also takes time that grows faster than
// the size. A regular file larger than this is refused before anything is
// read. Session files are at most some tens of megabytes.
inline constexpr std::uint64_t kMaxFileBytes = std::uint64_t{256} << 20;  // 256 MiB

// Opens `path` for reading without ever blocking, and refuses, with
// read_file's texts, what is not a regular file of at most `limit` bytes:
// a folder as its first read would fail, a pipe or a device that could
// block the reader or never end, a file too large.
Result<OpenFile> openRegularFile(const std::string& path, std::uint64_t limit = kMaxFileBytes);

// Reads from `fd` until `into` holds `capacity` bytes or the file ends;
// gives the count read.
Result<std::size_t> readInto(int fd, std::uint8_t* into, std::size_t capacity);
// Reads on to the end of the file: what a file that grew after its length
// was taken holds beyond it. Fails as too large past `allowed` more bytes
// (`limit` being the whole file's).
Result<std::vector<std::uint8_t>> readRemainder(int fd, std::uint64_t allowed, std::uint64_t limit);

// A file read in two parts: what fitted where its reported length was
// provided for, and what it held beyond (when it grew, or reported none).
struct ReadParts {
  std::size_t head = 0;
  std::vector<std::uint8_t> rest;
};
// Reads into `into` up to `capacity`, then, when the file filled it, on to
// its end; more than `limit` bytes in all fail as too large.
Result<ReadParts> readWhole(int fd, std::uint8_t* into, std::size_t capacity, std::uint64_t limit = kMaxFileBytes);

// The whole file when all of its bytes are already in memory, read without
// ever waiting on the disk; nothing when any part would have to wait, or
// when the file is not `capacity` bytes long.
std::optional<Result<ReadParts>> readWholeIfCached(int fd, std::uint8_t* into, std::size_t capacity);

// `bytes` in a file of memory alone, with no path, that cannot change any
// more: how an answer of bytes is handed to a reader in another process.
Result<OpenFile> memoryFile(const std::vector<std::uint8_t>& bytes);

// "file too large (the limit is 256 MiB)"
Failure fileTooLarge(std::uint64_t limit);

}  // namespace quelmo
