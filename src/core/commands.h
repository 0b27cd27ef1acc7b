// The two file-access commands, plain functions from an argument record to
// a result or a failure text. They know nothing of any window toolkit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace quelmo {

struct DirItem {
  std::string name;
  std::string path;
  bool is_dir;
};

// "description (os error N)" for an errno value.
std::string osErrorText(int errorNumber);

// The page receives a file as one buffer, and its bytes are held three
// times on the way (here, in the web view's transfer, in the page); beyond
// this size the web view's transfer also takes time that grows faster than
// the size. A regular file larger than this is refused before anything is
// read. Session files are at most some tens of megabytes.
inline constexpr std::uint64_t kMaxFileBytes = std::uint64_t{256} << 20;  // 256 MiB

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
// without touching the file system.
CommandReply runCommand(std::string_view name, std::string_view argsJson);

}  // namespace quelmo
