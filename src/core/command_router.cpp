// Routes a named command with its JSON argument record to its handler and
// turns the handler's result into the reply that goes back to the page.
#include <nlohmann/json.hpp>

#include <new>

#include "commands.h"

namespace quelmo {

namespace {

constexpr std::string_view kReadDir = "read_dir";
constexpr std::string_view kReadFile = "read_file";

CommandReply jsonReply(std::string json) { return {CommandReply::Kind::Json, std::move(json), {}}; }
CommandReply bytesReply(std::vector<std::uint8_t> bytes) {
  return {CommandReply::Kind::Bytes, {}, std::move(bytes)};
}
CommandReply failureReply(std::string text) { return {CommandReply::Kind::Failure, std::move(text), {}}; }

std::string argumentFailure(std::string_view command, std::string_view reason) {
  return "invalid args `path` for command `" + std::string(command) + "`: " + std::string(reason);
}

// The record's `path`, or the argument failure text that says why not.
Result<std::string> decodePath(std::string_view command, std::string_view argsJson) {
  try {
    nlohmann::json args = nlohmann::json::parse(argsJson);
    if (!args.is_object() || !args.contains("path")) {
      return Failure{argumentFailure(
          command, "command " + std::string(command) + " missing required key path")};
    }
    return args.at("path").get<std::string>();
  } catch (const nlohmann::json::exception& error) {
    return Failure{argumentFailure(command, error.what())};
  }
}

CommandReply runReadDir(const std::string& path) {
  auto items = readDir(path);
  return items.ok() ? jsonReply(dirItemsToJson(items.value())) : failureReply(items.error());
}

CommandReply runReadFile(const std::string& path) {
  auto bytes = readFile(path);
  return bytes.ok() ? bytesReply(std::move(bytes.value())) : failureReply(bytes.error());
}

CommandReply routeCommand(std::string_view name, std::string_view argsJson) {
  if (!isKnownCommand(name)) return failureReply("command `" + std::string(name) + "` not found");
  auto path = decodePath(name, argsJson);
  if (!path.ok()) return failureReply(path.error());
  return name == kReadDir ? runReadDir(path.value()) : runReadFile(path.value());
}

HandOverReply handOverCommand(std::string_view name, std::string_view argsJson) {
  if (name != kReadFile) return {routeCommand(name, argsJson), std::nullopt};
  auto path = decodePath(name, argsJson);
  if (!path.ok()) return {failureReply(path.error()), std::nullopt};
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

bool isKnownCommand(std::string_view name) { return name == kReadDir || name == kReadFile; }

std::string dirItemsToJson(const std::vector<DirItem>& items) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const DirItem& item : items) {
    list.push_back({{"name", item.name}, {"path", item.path}, {"is_dir", item.is_dir}});
  }
  // Names are checked to be UTF-8 when listed; a stray invalid byte from
  // elsewhere becomes U+FFFD rather than an exception.
  return list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

CommandReply runCommand(std::string_view name, std::string_view argsJson) {
  return failingAsReply<CommandReply>([&] { return routeCommand(name, argsJson); });
}

HandOverReply runCommandHandingOverFiles(std::string_view name, std::string_view argsJson) {
  return failingAsReply<HandOverReply>([&] { return handOverCommand(name, argsJson); });
}

}  // namespace quelmo
