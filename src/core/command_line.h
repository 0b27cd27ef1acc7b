// The program's command line: what the user asked for, read without any
// toolkit so that every case can be checked on its own.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "result.h"

namespace quelmo {

struct CommandLine {
  enum class Request { Run, Help, Version };
  Request request = Request::Run;
  // Run: the session folder to open at start, absolute; none when not given.
  std::optional<std::string> folder;
};

// `arguments` without the program's own name. A relative folder is made
// absolute against `workingFolder` (empty when it could not be read).
// Failures are one line, for the user, without the program's name.
Result<CommandLine> readCommandLine(const std::vector<std::string>& arguments,
                                    const std::string& workingFolder);

std::string usageText();    // the usage lines, ending with a newline
std::string helpText();     // usage and options, for --help
std::string versionText();  // product name and version, for --version

}  // namespace quelmo
