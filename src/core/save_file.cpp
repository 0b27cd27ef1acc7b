#include "save_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "file_descriptor.h"
#include "utf8.h"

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

// Control characters (a newline, ESC, BEL) and the marks that reorder text
// (U+202E shows "rep\u202Evsc.exe" as "repexe.csv") have no place in a
// file name the user is meant to read.
bool isUnprintable(std::uint32_t codePoint) {
  return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F) || codePoint == 0x061C ||
         codePoint == 0x200E || codePoint == 0x200F || codePoint == 0x2028 || codePoint == 0x2029 ||
         (codePoint >= 0x202A && codePoint <= 0x202E) || (codePoint >= 0x2066 && codePoint <= 0x2069);
}

// The sequence at `at` of valid UTF-8 text: its code point and length.
std::pair<std::uint32_t, std::size_t> codePointAt(std::string_view text, std::size_t at) {
  const auto lead = static_cast<std::uint8_t>(text[at]);
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  std::uint32_t codePoint = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    codePoint = (codePoint << 6) | (static_cast<std::uint8_t>(text[at + k]) & 0x3F);
  }
  return {codePoint, length};
}

std::string printableText(std::string_view text) {
  if (!isValidUtf8(text)) return {};
  std::string kept;
  for (std::size_t at = 0; at < text.size();) {
    const auto [codePoint, length] = codePointAt(text, at);
    if (!isUnprintable(codePoint)) kept.append(text.substr(at, length));
    at += length;
  }
  return kept;
}

std::string baseName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Only a name for the dialog to offer: whatever folders the page put in
// front of it are dropped, and what cannot be read in it.
std::string plainName(const std::string& name) {
  const std::string last = printableText(baseName(name));
  if (last.empty() || last == "." || last == "..") return std::string(kFallbackName);
  return last;
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The file being written beside the target, removed unless it has been
// renamed over the target: a failed save leaves nothing behind.
class PartFile {
 public:
  PartFile(std::string path, FileDescriptor fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  PartFile(PartFile&& other) noexcept
      : path_(std::exchange(other.path_, {})), fd_(std::move(other.fd_)), renamed_(other.renamed_) {}
  PartFile& operator=(PartFile&&) = delete;
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  ~PartFile() {
    if (!renamed_ && !path_.empty()) unlink(path_.c_str());
  }
  int fd() const { return fd_.get(); }
  Result<std::size_t> renameOver(const std::string& target) {
    if (rename(path_.c_str(), target.c_str()) != 0) return Failure{osErrorText(errno)};
    renamed_ = true;
    return std::size_t{0};
  }

 private:
  std::string path_;
  FileDescriptor fd_;
  bool renamed_ = false;
};

// A fresh name in the target's folder, so that the rename stays on one file
// system; a fixed stem, since the target's own name may be as long as a
// name can be.
Result<PartFile> createPartFile(const std::string& target, mode_t mode) {
  static std::atomic<unsigned> made{0};
  const std::string stem = folderOf(target) + "/.quelmo-save-" + std::to_string(getpid()) + "-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = stem + std::to_string(made++);
    FileDescriptor fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd.valid()) return PartFile(std::move(path), std::move(fd));
    if (errno != EEXIST) return Failure{osErrorText(errno)};
  }
  return Failure{osErrorText(EEXIST)};
}

Result<std::size_t> writeAll(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t count = write(fd, bytes.data() + done, bytes.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return Failure{osErrorText(errno)};
    done += static_cast<std::size_t>(count);
  }
  // A disk that is full or gone may only say so when the data is flushed.
  if (fsync(fd) != 0 && errno != EINVAL) return Failure{osErrorText(errno)};
  return done;
}

// What the chosen path names now: nothing yet, or a regular file that this
// process may write. A link is never followed, and anything else (a named
// pipe, a device, a folder) is refused before it is opened, so that a save
// cannot block on it.
Result<std::optional<struct stat>> replaceableTarget(const std::string& path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return std::optional<struct stat>();
    return Failure{osErrorText(errno)};
  }
  if (S_ISLNK(status.st_mode)) return Failure{std::string(kLinkRefusedText)};
  if (!S_ISREG(status.st_mode)) return Failure{std::string(kNotRegularText)};
  if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return Failure{osErrorText(errno)};
  return std::optional<struct stat>(status);
}

// The folder's entry for the new file reaches the disk too.
void flushFolder(const std::string& folder) {
  const FileDescriptor fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) fsync(fd.get());
}

}  // namespace

std::string saveTooLargeText() {
  return "the file is too large to save (the limit is " + std::to_string(kMaxSaveBytes >> 20) + " MiB)";
}

std::string saveFailedText(const std::string& fileName, const std::string& reason) {
  return std::string(kSaveFailedPrefix) + "“" + fileName + "”: " + reason;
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
  if (bytes.value().size() > kMaxSaveBytes) return Failure{saveTooLargeText()};
  return SaveRequest{plainName(name->get<std::string>()), std::move(bytes.value())};
}

Result<std::optional<std::string>> PendingSave::finish(const std::optional<std::string>& chosenPath) {
  if (finished_) return Failure{std::string(kAlreadyFinished)};
  finished_ = true;
  if (!chosenPath) return std::optional<std::string>();
  auto written = writeWholeFile(*chosenPath, request_.bytes);
  if (!written.ok()) return Failure{saveFailedText(baseName(*chosenPath), written.error())};
  return std::optional<std::string>(baseName(*chosenPath));
}

Result<std::size_t> writeWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  if (path.empty() || path.find('\0') != std::string::npos) return Failure{osErrorText(EINVAL)};
  auto existing = replaceableTarget(path);
  if (!existing.ok()) return Failure{existing.error()};
  const auto& old = existing.value();
  auto part = createPartFile(path, old ? old->st_mode & 07777 : 0666);
  if (!part.ok()) return Failure{part.error()};
  // The replacement keeps the permissions the old file had.
  if (old && fchmod(part.value().fd(), old->st_mode & 07777) != 0) return Failure{osErrorText(errno)};
  auto written = writeAll(part.value().fd(), bytes);
  if (!written.ok()) return Failure{written.error()};
  auto renamed = part.value().renameOver(path);
  if (!renamed.ok()) return Failure{renamed.error()};
  flushFolder(folderOf(path));
  return written.value();
}

}  // namespace quelmo
