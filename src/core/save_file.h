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

#include "result.h"

namespace quelmo {

inline constexpr std::string_view kSaveFileCommand = "save_file";
inline constexpr std::string_view kSaveDialogTitle = "Save a copy";
// Figures at a large screen's resolution stay far below this.
inline constexpr std::size_t kMaxSaveBytes = 64u << 20;
// The call carries the bytes in base64, four characters for three bytes.
inline constexpr std::size_t kMaxSaveCallBytes = kMaxSaveBytes / 3 * 4 + (64u << 10);
inline constexpr std::string_view kSaveFailedPrefix = "Could not save ";
inline constexpr std::string_view kLinkRefusedText = "it is a symbolic link, and a save never follows one";
inline constexpr std::string_view kNotRegularText = "it is not a regular file";
inline constexpr std::string_view kPathRefusedText =
    "refused: the page cannot name a path; the host's save dialog chooses it";

// "the file is too large to save (the limit is 64 MiB)", for the file and
// for the call that carries it alike.
std::string saveTooLargeText();
// "Could not save “name”: reason", naming the file the user chose.
std::string saveFailedText(const std::string& fileName, const std::string& reason);

struct SaveRequest {
  std::string suggestedName;  // a plain file name, offered by the dialog
  std::vector<std::uint8_t> bytes;
};

// The record {"name": text, "data": base64 text}. A record that names a
// `path` is refused; a name is reduced to its last component, without
// control characters or direction marks.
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

// Creates or replaces the regular file at `path` with `bytes`: they are
// written to a new file beside it, flushed, and renamed over it only when
// whole, so that a failure leaves the old file as it was and no partial one.
// A symbolic link, a named pipe or anything else that is not a regular file
// is refused at once.
Result<std::size_t> writeWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace quelmo
