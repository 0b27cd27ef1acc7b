#include "save_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "file_descriptor.h"

namespace quelmo {
namespace {

constexpr std::string_view kFallbackName = "export";
constexpr std::string_view kAlreadyFinished = "refused: this save has already been answered";

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

Result<std::vector<std::uint8_t>> decodeBase64(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  if (text.size() % 4 == 1) return Failure{"the data is not base64"};
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    const int value = base64Value(c);
    if (value < 0) return Failure{"the data is not base64"};
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    if (++count == 4) {
      bytes.push_back(static_cast<std::uint8_t>(bits >> 16));
      bytes.push_back(static_cast<std::uint8_t>(bits >> 8));
      bytes.push_back(static_cast<std::uint8_t>(bits));
      bits = 0;
      count = 0;
    }
  }
  if (count == 2) bytes.push_back(static_cast<std::uint8_t>(bits >> 4));
  if (count == 3) {
    bytes.push_back(static_cast<std::uint8_t>(bits >> 10));
    bytes.push_back(static_cast<std::uint8_t>(bits >> 2));
  }
  return bytes;
}

namespace {

std::string baseName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// What the chosen path names now may be replaced: nothing yet, or a regular
// file. A link is never followed, and a named pipe or a device is refused
// before anything waits on it.
Result<bool> isReplaceable(const std::string& path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return true;
    return Failure{osErrorText(errno)};
  }
  if (S_ISLNK(status.st_mode)) return Failure{"it is a symbolic link, and a save never follows one"};
  if (!S_ISREG(status.st_mode)) return Failure{"it is not a regular file"};
  return true;
}

}  // namespace

// Only a name for the dialog to offer: whatever folders the page put in
// front of it are dropped.
std::string plainFileName(const std::string& name) {
  const std::size_t slash = name.find_last_of('/');
  std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
  if (last.empty() || last == "." || last == ".." || last.find('\0') != std::string::npos) {
    return std::string(kFallbackName);
  }
  return last;
}

PartFile::PartFile(std::string path, std::string target, FileDescriptor fd)
    : path_(std::move(path)), target_(std::move(target)), fd_(std::move(fd)) {}

PartFile::PartFile(PartFile&& other) noexcept
    : path_(std::exchange(other.path_, {})),
      target_(std::move(other.target_)),
      fd_(std::move(other.fd_)),
      renamed_(other.renamed_) {}

PartFile::~PartFile() {
  if (!renamed_ && !path_.empty()) unlink(path_.c_str());
}

// A fresh name in the target's folder, so that the rename stays on one file
// system; a fixed stem, since the target's own name may be as long as a
// name can be.
Result<PartFile> PartFile::beside(const std::string& target) {
  if (target.empty() || target.find('\0') != std::string::npos) return Failure{osErrorText(EINVAL)};
  auto replaceable = isReplaceable(target);
  if (!replaceable.ok()) return Failure{replaceable.error()};
  static std::atomic<unsigned> made{0};
  const std::string stem = folderOf(target) + "/.quelmo-part-" + std::to_string(getpid()) + "-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = stem + std::to_string(made++);
    FileDescriptor fd(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.valid()) return PartFile(std::move(path), target, std::move(fd));
    if (errno != EEXIST) return Failure{osErrorText(errno)};
  }
  return Failure{osErrorText(EEXIST)};
}

Result<std::string> PartFile::renameOver() {
  // A disk that is full or gone may only say so when the data is flushed.
  if (fsync(fd_.get()) != 0 && errno != EINVAL) return Failure{osErrorText(errno)};
  auto replaceable = isReplaceable(target_);
  if (!replaceable.ok()) return Failure{replaceable.error()};
  if (rename(path_.c_str(), target_.c_str()) != 0) return Failure{osErrorText(errno)};
  renamed_ = true;
  return baseName(target_);
}

Result<SaveRequest> decodeSaveRequest(std::string_view argsJson) {
  const nlohmann::json args = nlohmann::json::parse(argsJson, nullptr, false);
  if (!args.is_object()) return Failure{"the save call needs a record with name and data"};
  if (args.contains("path")) return Failure{std::string(kPathRefusedText)};
  const auto name = args.find("name");
  const auto data = args.find("data");
  if (name == args.end() || !name->is_string() || data == args.end() || !data->is_string()) {
    return Failure{"the save call needs a text name and text data"};
  }
  auto bytes = decodeBase64(data->get_ref<const std::string&>());
  if (!bytes.ok()) return Failure{bytes.error()};
  if (bytes.value().size() > kMaxSaveBytes) {
    return Failure{"the file is too large to save (the limit is " + std::to_string(kMaxSaveBytes >> 20) + " MiB)"};
  }
  return SaveRequest{plainFileName(name->get<std::string>()), std::move(bytes.value())};
}

Result<std::optional<std::string>> PendingSave::finish(const std::optional<std::string>& chosenPath) {
  if (finished_) return Failure{std::string(kAlreadyFinished)};
  finished_ = true;
  if (!chosenPath) return std::optional<std::string>();
  auto written = writeWholeFile(*chosenPath, request_.bytes);
  if (!written.ok()) return Failure{written.error()};
  return std::optional<std::string>(baseName(*chosenPath));
}

Result<std::size_t> writeWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  if (path.empty() || path.find('\0') != std::string::npos) return Failure{osErrorText(EINVAL)};
  FileDescriptor fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid()) return Failure{osErrorText(errno)};
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t count = write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return Failure{osErrorText(errno)};
    done += static_cast<std::size_t>(count);
  }
  // A disk that is full or gone may only say so when the data is flushed.
  if (fsync(fd.get()) != 0 && errno != EINVAL) return Failure{osErrorText(errno)};
  return done;
}

}  // namespace quelmo
