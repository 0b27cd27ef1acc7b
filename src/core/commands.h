// The two file-access commands, plain functions from an argument record to
// a result or a failure text. They know nothing of any window toolkit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batched_read.h"
#include "open_file.h"
#include "result.h"

namespace quelmo {

struct DirItem {
  std::string name;
  std::string path;
  bool is_dir;
};

// "description (os error N)" for an errno value.
std::string osErrorText(int errorNumber);

// A listed folder's `path` joined with a member's name, as DirItem's `path`.
std::string memberPath(const std::string& folder, const std::string& name);

Result<std::vector<DirItem>> readDir(const std::string& path);
// The whole of a regular file of at most `limit` bytes; anything else fails.
Result<std::vector<std::uint8_t>> readFile(const std::string& path,
                                           std::uint64_t limit = kMaxFileBytes);

// Compact JSON array, keys in the order name, path, is_dir.
std::string dirItemsToJson(const std::vector<DirItem>& items);

// What a command call answers: a JSON text, raw bytes, or a failure text.
struct CommandReply {
  enum class Kind { Json, Bytes, Failure };
  Kind kind;
  std::string text;                // Json: the JSON value; Failure: the failure text
  std::vector<std::uint8_t> bytes;  // Bytes
};

bool isKnownCommand(std::string_view name);

// Decodes the JSON argument record and runs the named command, blocking the
// calling (worker) thread. Unknown names and undecodable records fail
// without touching the file system. read_dir notes the folders it lists in
// `listed`, read_files reads only those (without `listed`, none).
CommandReply runCommand(std::string_view name, std::string_view argsJson, ListedFolders* listed = nullptr);

// A command's answer for a caller that reads files itself: read_file hands
// over the opened file instead of its bytes, read_files its answer as a
// file in memory, every other call answers as runCommand does (so `reply`
// is then JSON or a failure, never bytes).
struct HandOverReply {
  CommandReply reply;
  std::optional<OpenFile> file = std::nullopt;  // set when a file is handed over
};
HandOverReply runCommandHandingOverFiles(std::string_view name, std::string_view argsJson,
                                         ListedFolders* listed = nullptr);

}  // namespace quelmo
