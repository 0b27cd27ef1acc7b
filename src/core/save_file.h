// Saving a file that the page made (a figure, a table) where the user says,
// in the host's own save dialog. The page never names a path: it sends the
// bytes and a suggested file name; the host writes the bytes to the one
// path its dialog returned, once, and to nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "file_descriptor.h"
#include "result.h"

namespace quelmo {

inline constexpr std::string_view kSaveFileCommand = "save_file";
inline constexpr std::string_view kSaveDialogTitle = "Save a copy";
// Figures at a large screen's resolution stay far below this.
inline constexpr std::size_t kMaxSaveBytes = 64u << 20;
// The call carries the bytes in base64, four characters for three bytes.
inline constexpr std::size_t kMaxSaveCallBytes = kMaxSaveBytes / 3 * 4 + (64u << 10);
inline constexpr std::string_view kPathRefusedText =
    "refused: the page cannot name a path; the host's save dialog chooses it";

struct SaveRequest {
  std::string suggestedName;  // a plain file name, offered by the dialog
  std::vector<std::uint8_t> bytes;
};

// The record {"name": text, "data": base64 text}. A record that names a
// `path` is refused; a name is reduced to its last component.
Result<SaveRequest> decodeSaveRequest(std::string_view argsJson);

// The bytes of one save, waiting for the dialog's answer. `finish` takes
// that answer: nothing (cancelled) writes nothing, a path receives the
// bytes. It acts once; every later call is refused.
class PendingSave {
 public:
  explicit PendingSave(SaveRequest request) : request_(std::move(request)) {}

  // The saved file's name, nothing when cancelled, or why it failed.
  Result<std::optional<std::string>> finish(const std::optional<std::string>& chosenPath);

 private:
  SaveRequest request_;
  bool finished_ = false;
};

// Creates or replaces the file at `path` with `bytes`.
Result<std::size_t> writeWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

// A name for the dialog to offer: whatever folders the page put in front
// of it are dropped.
std::string plainFileName(const std::string& name);

// The bytes of base64 text (padding optional), as the page's calls carry them.
Result<std::vector<std::uint8_t>> decodeBase64(std::string_view text);

// A file written beside the one the dialog chose, that becomes it only when
// whole: removed unless it has been renamed over the target, so that a
// failed or cancelled write leaves nothing behind. A link at the target is
// never followed, and anything there but a regular file is refused.
class PartFile {
 public:
  static Result<PartFile> beside(const std::string& target);
  PartFile(PartFile&& other) noexcept;
  PartFile& operator=(PartFile&&) = delete;
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  ~PartFile();

  int fd() const { return fd_.get(); }
  const std::string& target() const { return target_; }
  // Flushes the file and renames it over the target; the target's name.
  Result<std::string> renameOver();

 private:
  PartFile(std::string path, std::string target, FileDescriptor fd);
  std::string path_;
  std::string target_;
  FileDescriptor fd_;
  bool renamed_ = false;
};

}  // namespace quelmo
