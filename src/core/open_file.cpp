#include "open_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <new>

#include "commands.h"

namespace quelmo {

namespace {

Failure lastOsError() { return Failure{osErrorText(errno)}; }

// A folder fails as reading it fails on this system; anything else that is
// not a regular file could block the reader or never end.
Failure notARegularFile(mode_t mode) {
  return Failure{osErrorText(S_ISDIR(mode) ? EISDIR : EINVAL)};
}

std::size_t lengthOf(const struct stat& info) {
  const auto length = static_cast<std::uintmax_t>(info.st_size);
  return length > std::numeric_limits<std::size_t>::max() ? std::numeric_limits<std::size_t>::max()
                                                          : static_cast<std::size_t>(length);
}

ssize_t readRetrying(int fd, std::uint8_t* into, std::size_t count) {
  for (;;) {
    const ssize_t got = read(fd, into, count);
    if (got >= 0 || errno != EINTR) return got;
  }
}

}  // namespace

Result<OpenFile> openRegularFile(const std::string& path) {
  // The system would stop at a NUL byte and open another file than the one named.
  if (path.find('\0') != std::string::npos) return Failure{osErrorText(EINVAL)};
  // Opening a FIFO for reading would wait for a writer: never block here.
  FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return lastOsError();
  struct stat info;
  if (fstat(fd.get(), &info) != 0) return lastOsError();
  if (!S_ISREG(info.st_mode)) return notARegularFile(info.st_mode);
  return OpenFile{std::move(fd), lengthOf(info)};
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

Result<std::vector<std::uint8_t>> readRemainder(int fd) {
  std::vector<std::uint8_t> rest;
  try {
    for (std::size_t chunk = 64 * 1024;; chunk *= 2) {
      const std::size_t filled = rest.size();
      rest.resize(filled + chunk);
      auto got = readInto(fd, rest.data() + filled, chunk);
      if (!got.ok()) return Failure{got.error()};
      rest.resize(filled + got.value());
      if (got.value() < chunk) return rest;
    }
  } catch (const std::bad_alloc&) {
    return Failure{"out of memory"};
  }
}

}  // namespace quelmo
