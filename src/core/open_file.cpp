/*
 * Opens and checks files for reading, reads them with a bound on their size, and turns answers of
 * bytes into sealed memory files. openRegularFile judges the opened descriptor. readWhole reads
 * into the caller's buffer through readInto and, when that buffer fills, goes on through
 * readRemainder. readWholeIfCached tries such a read without waiting on the disk. Failures carry
 * errno's text or the too-large text built by sizeText.
 */
#include "open_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "commands.h"

namespace quelmo {

namespace {

Failure lastOsError() { return Failure{osErrorText(errno)}; }

// 256 MiB prints as "256 MiB"; a limit that is not a whole number of MiB, such as 1000000, prints
// in bytes.
std::string sizeText(std::uint64_t bytes) {
  constexpr std::uint64_t kMebibyte = 1 << 20;
  if (bytes % kMebibyte == 0) return std::to_string(bytes / kMebibyte) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// A folder fails as reading it fails on this system; anything else that is
// not a regular file could block the reader or never end.
Failure notARegularFile(mode_t mode) {
  if (S_ISDIR(mode)) return Failure{osErrorText(EISDIR)};
  const char* kind = S_ISFIFO(mode)  ? "a named pipe"
                     : S_ISCHR(mode) ? "a character device"
                     : S_ISBLK(mode) ? "a block device"
                                     : nullptr;
  // A socket, or any other kind not named above, gets the text without a kind.
  return Failure{kind ? std::string("not a regular file: ") + kind : "not a regular file"};
}

ssize_t readRetrying(int fd, std::uint8_t* into, std::size_t count) {
  for (;;) {
    const ssize_t got = read(fd, into, count);
    // Only a read cut short by a signal is retried; an error or the end of the file returns at
    // once.
    if (got >= 0 || errno != EINTR) return got;
  }
}

}  // namespace

Failure fileTooLarge(std::uint64_t limit) {
  return Failure{"file too large (the limit is " + sizeText(limit) + ")"};
}

Result<OpenFile> openRegularFile(const std::string& path, std::uint64_t limit) {
  // The system would stop at a NUL byte and open another file than the one named.
  if (path.find('\0') != std::string::npos) return Failure{osErrorText(EINVAL)};
  // Opening a FIFO for reading would wait for a writer: never block here.
  FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return lastOsError();
  struct stat info;
  // fstat works on the descriptor, not the path, so the checks apply to the very file opened even
  // if the path is changed afterwards.
  if (fstat(fd.get(), &info) != 0) return lastOsError();
  if (!S_ISREG(info.st_mode)) return notARegularFile(info.st_mode);
  if (static_cast<std::uint64_t>(info.st_size) > limit) return fileTooLarge(limit);
  return OpenFile{std::move(fd), static_cast<std::size_t>(info.st_size)};
}

Result<std::size_t> readInto(int fd, std::uint8_t* into, std::size_t capacity) {
  std::size_t filled = 0;
  while (filled < capacity) {
    const ssize_t got = readRetrying(fd, into + filled, capacity - filled);
    if (got < 0) return lastOsError();
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return filled;
}

Result<std::vector<std::uint8_t>> readRemainder(int fd, std::uint64_t allowed, std::uint64_t limit) {
  std::vector<std::uint8_t> rest;
  try {
    // Chunks grow from 64 KiB to 128 KiB, 256 KiB and on; the buffer is cut back to what each read
    // gave, and a read shorter than its chunk marks the end of the file.
    for (std::size_t chunk = 64 * 1024;; chunk *= 2) {
      const std::size_t filled = rest.size();
      rest.resize(filled + chunk);
      auto got = readInto(fd, rest.data() + filled, chunk);
      if (!got.ok()) return Failure{got.error()};
      rest.resize(filled + got.value());
      if (rest.size() > allowed) return fileTooLarge(limit);
      if (got.value() < chunk) return rest;
    }
  } catch (const std::bad_alloc&) {
    return Failure{"out of memory"};
  }
}

Result<ReadParts> readWhole(int fd, std::uint8_t* into, std::size_t capacity, std::uint64_t limit) {
  auto head = readInto(fd, into, capacity);
  if (!head.ok()) return Failure{head.error()};
  ReadParts parts{head.value(), {}};
  // A head short of capacity means the file ended there, so there is nothing more to read.
  if (parts.head < capacity) return parts;
  // With a 256 MiB limit and 10 MiB already read, 246 MiB more are allowed; once capacity reaches
  // the limit, any further byte is too large.
  const std::uint64_t allowed = capacity < limit ? limit - capacity : 0;
  auto rest = readRemainder(fd, allowed, limit);
  if (!rest.ok()) return Failure{rest.error()};
  parts.rest = std::move(rest.value());
  return parts;
}

Result<OpenFile> memoryFile(const std::vector<std::uint8_t>& bytes) {
  FileDescriptor fd(memfd_create("quelmo-answer", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd.valid()) return lastOsError();
  for (std::size_t written = 0; written < bytes.size();) {
    const ssize_t put = pwrite(fd.get(), bytes.data() + written, bytes.size() - written, static_cast<off_t>(written));
    if (put < 0 && errno != EINTR) return lastOsError();
    if (put > 0) written += static_cast<std::size_t>(put);
  }
  // Sealed only after every byte is written. From then on the file cannot shrink, grow or be
  // written, and its seals cannot change, so a reader sees exactly bytes.size() bytes.
  if (fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) return lastOsError();
  return OpenFile{std::move(fd), bytes.size()};
}

// One more byte is asked for than expected: a file that grew shows it.
std::optional<Result<ReadParts>> readWholeIfCached(int fd, std::uint8_t* into, std::size_t capacity) {
  std::uint8_t probe = 0;
  iovec parts[2] = {{into, capacity}, {&probe, 1}};
  // RWF_NOWAIT makes the read fail instead of waiting for data not already in memory; reading at
  // offset 0 leaves the descriptor's position alone.
  const ssize_t got = preadv2(fd, parts, 2, 0, RWF_NOWAIT);
  // Exactly capacity means the probe byte stayed unread, so the file ends where expected; capacity
  // + 1 shows that it grew, and an error or a shorter count gives nothing.
  if (got < 0 || static_cast<std::size_t>(got) != capacity) return std::nullopt;
  return Result<ReadParts>(ReadParts{capacity, {}});
}

}  // namespace quelmo
