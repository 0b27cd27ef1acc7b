// Routes a named command with its JSON argument record to its handler and
// turns the handler's result into the reply that goes back to the page.
#include <nlohmann/json.hpp>

#include <new>

#include "commands.h"

namespace quelmo {

namespace {

constexpr std::string_view kReadDir = "read_dir";
constexpr std::string_view kReadFile = "read_file";
constexpr std::string_view kReadFiles = "read_files";

// Each reply fills only the field its kind reads and leaves the other empty.
CommandReply jsonReply(std::string json) { return {CommandReply::Kind::Json, std::move(json), {}}; }
CommandReply bytesReply(std::vector<std::uint8_t> bytes) {
  return {CommandReply::Kind::Bytes, {}, std::move(bytes)};
}
CommandReply failureReply(std::string text) { return {CommandReply::Kind::Failure, std::move(text), {}}; }

std::string argumentFailure(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

// The record's member `key` as a T, or the argument failure text that says why not.
template <class T>
Result<T> decodeKey(std::string_view command, std::string_view key, std::string_view argsJson) {
  // The whole record is parsed on each call, so read_files parses it twice. A non-object record
  // and a missing key give the same text, e.g. "invalid args `folder` for command `read_files`:
  // command read_files missing required key folder". A wrong type makes get throw, and its message
  // becomes the reason.
  try {
    nlohmann::json args = nlohmann::json::parse(argsJson);
    if (!args.is_object() || !args.contains(key)) {
      return Failure{argumentFailure(
          command, key, "command " + std::string(command) + " missing required key " + std::string(key))};
    }
    return args.at(std::string(key)).get<T>();
  } catch (const nlohmann::json::exception& error) {
    return Failure{argumentFailure(command, key, error.what())};
  }
}

Result<std::string> decodePath(std::string_view command, std::string_view argsJson) {
  return decodeKey<std::string>(command, "path", argsJson);
}

CommandReply runReadDir(const std::string& path, ListedFolders* listed) {
  auto items = readDir(path);
  if (!items.ok()) return failureReply(items.error());
  // Recorded only after the listing succeeds, under the exact path string that a later read_files
  // `folder` must equal.
  if (listed) listed->add(path);
  return jsonReply(dirItemsToJson(items.value()));
}

// read_files' answer, or its failure: a record that cannot be decoded, too
// many names, a folder not listed.
Result<std::vector<std::uint8_t>> runReadFiles(std::string_view argsJson, ListedFolders* listed) {
  auto folder = decodeKey<std::string>(kReadFiles, "folder", argsJson);
  if (!folder.ok()) return Failure{folder.error()};
  auto names = decodeKey<std::vector<std::string>>(kReadFiles, "names", argsJson);
  if (!names.ok()) return Failure{names.error()};
  // The count is checked before any file is touched: 1024 names pass and 1025 fail.
  if (names.value().size() > kMaxBatchNames) {
    return Failure{argumentFailure(kReadFiles, "names", "more than " + std::to_string(kMaxBatchNames) + " names")};
  }
  // Without a ListedFolders every folder counts as unlisted, so the call fails with the refusal
  // text.
  const ListedFolders none;
  return readFiles(folder.value(), names.value(), listed ? *listed : none);
}

CommandReply runReadFile(const std::string& path) {
  auto bytes = readFile(path);
  return bytes.ok() ? bytesReply(std::move(bytes.value())) : failureReply(bytes.error());
}

CommandReply routeCommand(std::string_view name, std::string_view argsJson, ListedFolders* listed) {
  if (!isKnownCommand(name)) return failureReply("command `" + std::string(name) + "` not found");
  // Handled first because its record carries folder and names, not path.
  if (name == kReadFiles) {
    auto bytes = runReadFiles(argsJson, listed);
    return bytes.ok() ? bytesReply(std::move(bytes.value())) : failureReply(bytes.error());
  }
  auto path = decodePath(name, argsJson);
  if (!path.ok()) return failureReply(path.error());
  // isKnownCommand above leaves only read_dir and read_file here.
  return name == kReadDir ? runReadDir(path.value(), listed) : runReadFile(path.value());
}

HandOverReply handOverBatch(std::string_view argsJson, ListedFolders* listed) {
  auto bytes = runReadFiles(argsJson, listed);
  if (!bytes.ok()) return {failureReply(bytes.error()), std::nullopt};
  // The answer travels as a file in memory, and the reply itself is JSON with empty text.
  auto file = memoryFile(bytes.value());
  if (!file.ok()) return {failureReply(file.error()), std::nullopt};
  return {jsonReply({}), std::move(file.value())};
}

HandOverReply handOverCommand(std::string_view name, std::string_view argsJson, ListedFolders* listed) {
  if (name == kReadFiles) return handOverBatch(argsJson, listed);
  // read_dir and unknown names answer as runCommand does.
  if (name != kReadFile) return {routeCommand(name, argsJson, listed), std::nullopt};
  auto path = decodePath(name, argsJson);
  if (!path.ok()) return {failureReply(path.error()), std::nullopt};
  // The file is opened and judged but not read; it goes back with the reply.
  auto file = openRegularFile(path.value());
  if (!file.ok()) return {failureReply(file.error()), std::nullopt};
  return {jsonReply({}), std::move(file.value())};
}

// No exception leaves a command: the few that can arise become failures.
template <class Answer, class Work>
Answer failingAsReply(Work work) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    return Answer{failureReply("out of memory")};
  } catch (const std::exception& error) {
    return Answer{failureReply(error.what())};
  }
}

}  // namespace

bool isKnownCommand(std::string_view name) { return name == kReadDir || name == kReadFile || name == kReadFiles; }

std::string dirItemsToJson(const std::vector<DirItem>& items) {
  // ordered_json keeps insertion order, whereas plain json would sort the keys.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const DirItem& item : items) {
    list.push_back({{"name", item.name}, {"path", item.path}, {"is_dir", item.is_dir}});
  }
  // Names are checked to be UTF-8 when listed; a stray invalid byte from
  // elsewhere becomes U+FFFD rather than an exception.
  return list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

CommandReply runCommand(std::string_view name, std::string_view argsJson, ListedFolders* listed) {
  // The lambda runs at once, so capturing by reference is enough.
  return failingAsReply<CommandReply>([&] { return routeCommand(name, argsJson, listed); });
}

HandOverReply runCommandHandingOverFiles(std::string_view name, std::string_view argsJson, ListedFolders* listed) {
  return failingAsReply<HandOverReply>([&] { return handOverCommand(name, argsJson, listed); });
}

}  // namespace quelmo
