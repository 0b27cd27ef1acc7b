#include "command_line.h"

#include <algorithm>

#include "identity.h"
#include "utf8.h"

namespace quelmo {
namespace {

using Request = CommandLine::Request;

bool isOption(const std::string& argument) { return argument.size() > 1 && argument[0] == '-'; }

std::optional<Request> optionRequest(const std::string& option) {
  if (option == "-h" || option == "--help") return Request::Help;
  if (option == "-v" || option == "--version") return Request::Version;
  return std::nullopt;
}

// The pieces of a path that name something: no empty or "." pieces.
std::vector<std::string> namedPieces(const std::string& path) {
  std::vector<std::string> pieces;
  std::string::size_type start = 0;
  while (start < path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    std::string piece = path.substr(start, end - start);
    if (!piece.empty() && piece != ".") pieces.push_back(std::move(piece));
    start = end + 1;
  }
  return pieces;
}

// Makes a folder absolute against the working folder without changing what
// it names. The ".." that lead it are resolved, since they step up from the
// working folder (a real folder, without links) or from the root; a ".."
// after a piece the user wrote stays, as that piece may be a link.
std::string absoluteFolder(const std::string& folder, const std::string& workingFolder) {
  const bool relative = folder[0] != '/';
  std::vector<std::string> kept = relative ? namedPieces(workingFolder) : std::vector<std::string>{};
  bool leading = true;
  for (std::string& piece : namedPieces(folder)) {
    leading = leading && piece == "..";
    if (!leading) {
      kept.push_back(std::move(piece));
    } else if (!kept.empty()) {
      kept.pop_back();
    }
  }
  std::string joined;
  for (const std::string& piece : kept) joined += "/" + piece;
  return joined.empty() ? "/" : joined;
}

Result<CommandLine> folderCommand(const std::string& folder, const std::string& workingFolder) {
  if (folder.empty()) return Failure{"the folder name is empty"};
  if (!isValidUtf8(folder)) return Failure{"the folder name is not valid UTF-8 text"};
  if (folder[0] != '/' && workingFolder.empty()) {
    return Failure{"the working folder could not be read to find '" + folder + "'"};
  }
  return CommandLine{Request::Run, absoluteFolder(folder, workingFolder)};
}

}  // namespace

Result<CommandLine> readCommandLine(const std::vector<std::string>& arguments,
                                    const std::string& workingFolder) {
  std::vector<std::string> folders;
  bool optionsEnded = false;
  for (const std::string& argument : arguments) {
    if (optionsEnded || !isOption(argument)) {
      folders.push_back(argument);
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (const auto request = optionRequest(argument)) {
      return CommandLine{*request, std::nullopt};
    } else {
      return Failure{"unknown option '" + argument + "'"};
    }
  }
  if (folders.size() > 1) return Failure{"one folder at most, not " + std::to_string(folders.size())};
  if (folders.empty()) return CommandLine{};
  return folderCommand(folders.front(), workingFolder);
}

std::string usageText() { return "Usage: quelmo-viewer [OPTION] [FOLDER]\n"; }

std::string helpText() {
  return usageText() + std::string(kProductName) +
         ": review the spectra of an auroral observation session.\n"
         "Opens the session FOLDER at start when it is given.\n"
         "\n"
         "  -h, --help     show this help and exit\n"
         "  -v, --version  show the version and exit\n";
}

std::string versionText() { return std::string(kProductName) + " " + std::string(kVersion) + "\n"; }

}  // namespace quelmo
