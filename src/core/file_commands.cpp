// read_dir and read_file on a POSIX system.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>

#include "commands.h"
#include "file_descriptor.h"
#include "utf8.h"

namespace quelmo {

namespace {

// strerror_r comes in a GNU form (returns the text) and an XSI form
// (fills the buffer); these two overloads take whichever the C library has.
[[maybe_unused]] const char* errorDescription(int status, const char* buffer) {
  return status == 0 ? buffer : "Unknown error";
}
[[maybe_unused]] const char* errorDescription(const char* description, const char*) {
  return description;
}

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

Failure lastOsError() { return Failure{osErrorText(errno)}; }

// The system would stop reading a path at its first NUL byte and open a
// different file than the one named; such a path is refused instead.
bool holdsNul(const std::string& path) { return path.find('\0') != std::string::npos; }
Failure nulInPath() { return Failure{osErrorText(EINVAL)}; }
Failure outOfMemory() { return Failure{"out of memory"}; }

std::string joinPath(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

bool isDotEntry(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

// Follows links; a member whose metadata cannot be read is not a folder.
bool isFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Members that cannot be named as text are left out, not failed.
void appendMember(const std::string& folder, const char* name, std::vector<DirItem>& items) {
  if (isDotEntry(name) || !isValidUtf8(name)) return;
  std::string path = joinPath(folder, name);
  if (!isValidUtf8(path)) return;
  bool folderMember = isFolder(path);
  items.push_back(DirItem{name, std::move(path), folderMember});
}

std::string sizeText(std::uint64_t bytes) {
  constexpr std::uint64_t kMebibyte = 1 << 20;
  if (bytes % kMebibyte == 0) return std::to_string(bytes / kMebibyte) + " MiB";
  return std::to_string(bytes) + " bytes";
}

Failure tooLarge(std::uint64_t limit) {
  return Failure{"file too large (the limit is " + sizeText(limit) + ")"};
}

Failure notRegularFile(mode_t mode) {
  const char* kind = S_ISFIFO(mode)  ? "a named pipe"
                     : S_ISCHR(mode) ? "a character device"
                     : S_ISBLK(mode) ? "a block device"
                                     : nullptr;
  return Failure{kind ? std::string("not a regular file: ") + kind : "not a regular file"};
}

// Only a regular file has an end that comes by itself: a pipe may never
// answer, a device may never stop. A folder fails as its first read would.
std::optional<Failure> refuseToRead(const struct stat& info, std::uint64_t limit) {
  if (S_ISDIR(info.st_mode)) return Failure{osErrorText(EISDIR)};
  if (!S_ISREG(info.st_mode)) return notRegularFile(info.st_mode);
  if (static_cast<std::uint64_t>(info.st_size) > limit) return tooLarge(limit);
  return std::nullopt;
}

bool blockOnReads(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

ssize_t readRetrying(int fd, std::uint8_t* into, std::size_t count) {
  for (;;) {
    ssize_t got = read(fd, into, count);
    if (got >= 0 || errno != EINTR) return got;
  }
}

// Reads to the end of the file into a buffer sized to the reported length.
// When the buffer is full, a small probe read tells the end of the file from
// a file that grew (or reported no length, as system files do), so an
// exact-sized file never doubles its buffer; a growing one doubles it, up to
// the limit.
Result<std::vector<std::uint8_t>> readToEnd(int fd, std::vector<std::uint8_t> bytes, std::uint64_t limit) {
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      std::uint8_t probe[8192];
      ssize_t got = readRetrying(fd, probe, sizeof probe);
      if (got < 0) return lastOsError();
      if (got == 0) break;
      bytes.insert(bytes.end(), probe, probe + got);
      filled += static_cast<std::size_t>(got);
      bytes.resize(bytes.capacity());
    } else {
      ssize_t got = readRetrying(fd, bytes.data() + filled, bytes.size() - filled);
      if (got < 0) return lastOsError();
      if (got == 0) break;
      filled += static_cast<std::size_t>(got);
    }
    if (filled > limit) return tooLarge(limit);
  }
  bytes.resize(filled);
  return bytes;
}

Result<std::vector<std::uint8_t>> readOpenFile(int fd, std::uint64_t reportedLength, std::uint64_t limit) {
  std::vector<std::uint8_t> bytes;
  try {
    bytes.resize(static_cast<std::size_t>(reportedLength));
    return readToEnd(fd, std::move(bytes), limit);
  } catch (const std::bad_alloc&) {
    return outOfMemory();
  } catch (const std::length_error&) {
    return outOfMemory();
  }
}

}  // namespace

std::string osErrorText(int errorNumber) {
  char buffer[256] = "";
  const char* description = errorDescription(strerror_r(errorNumber, buffer, sizeof buffer), buffer);
  return std::string(description) + " (os error " + std::to_string(errorNumber) + ")";
}

Result<std::vector<DirItem>> readDir(const std::string& path) {
  if (holdsNul(path)) return nulInPath();
  DirHandle dir(opendir(path.c_str()));
  if (!dir) return lastOsError();
  std::vector<DirItem> items;
  // readdir gives nullptr both at the end and on an error: either way the
  // members gathered so far are the listing.
  while (const dirent* entry = readdir(dir.get())) appendMember(path, entry->d_name, items);
  return items;
}

// Opened without blocking (a pipe without a writer would hold the open),
// then judged by what the open descriptor is, so that nothing can be swapped
// in between; the reads themselves block as usual.
Result<std::vector<std::uint8_t>> readFile(const std::string& path, std::uint64_t limit) {
  if (holdsNul(path)) return nulInPath();
  FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) return lastOsError();
  struct stat info;
  if (fstat(fd.get(), &info) != 0) return lastOsError();
  if (auto refused = refuseToRead(info, limit)) return *refused;
  if (!blockOnReads(fd.get())) return lastOsError();
  return readOpenFile(fd.get(), static_cast<std::uint64_t>(info.st_size), limit);
}

}  // namespace quelmo
