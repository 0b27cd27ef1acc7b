// read_dir and read_file on a POSIX system.
#include <dirent.h>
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
#include "open_file.h"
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

bool isDotEntry(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

// Follows links; a member whose metadata cannot be read is not a folder.
bool isFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Members that cannot be named as text are left out, not failed.
void appendMember(const std::string& folder, const char* name, std::vector<DirItem>& items) {
  if (isDotEntry(name) || !isValidUtf8(name)) return;
  std::string path = memberPath(folder, name);
  if (!isValidUtf8(path)) return;
  bool folderMember = isFolder(path);
  items.push_back(DirItem{name, std::move(path), folderMember});
}

// Reads the file's reported length, then whatever it grew by (or all of
// it, for system files that report no length), up to the limit.
Result<std::vector<std::uint8_t>> readOpenFile(const OpenFile& file, std::uint64_t limit) {
  try {
    std::vector<std::uint8_t> bytes(file.length);
    auto parts = readWhole(file.fd.get(), bytes.data(), bytes.size(), limit);
    if (!parts.ok()) return Failure{parts.error()};
    bytes.resize(parts.value().head);
    bytes.insert(bytes.end(), parts.value().rest.begin(), parts.value().rest.end());
    return bytes;
  } catch (const std::bad_alloc&) {
    return outOfMemory();
  } catch (const std::length_error&) {
    return outOfMemory();
  }
}

}  // namespace

std::string memberPath(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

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

// Opened and judged as a file handed to the page is (a pipe, a device or a
// file beyond the limit is refused before anything is read).
Result<std::vector<std::uint8_t>> readFile(const std::string& path, std::uint64_t limit) {
  auto opened = openRegularFile(path, limit);
  if (!opened.ok()) return Failure{opened.error()};
  return readOpenFile(opened.value(), limit);
}

}  // namespace quelmo
