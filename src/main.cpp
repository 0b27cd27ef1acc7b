// QUELMO Viewer: one window holding the web view with the embedded document.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "command_line.h"
#include "shell.h"

namespace {

using quelmo::CommandLine;

// Empty when the working folder is gone or unreadable.
std::string workingFolder() {
  std::error_code error;
  const auto folder = std::filesystem::current_path(error);
  return error ? std::string() : folder.string();
}

// The exit status of a command answered on the terminal; none for a run.
std::optional<int> answerOnTerminal(const quelmo::Result<CommandLine>& command) {
  if (!command.ok()) {
    std::fprintf(stderr, "quelmo-viewer: %s\n%s", command.error().c_str(),
                 quelmo::usageText().c_str());
    return 2;
  }
  switch (command.value().request) {
    case CommandLine::Request::Help:
      std::fputs(quelmo::helpText().c_str(), stdout);
      return EXIT_SUCCESS;
    case CommandLine::Request::Version:
      std::fputs(quelmo::versionText().c_str(), stdout);
      return EXIT_SUCCESS;
    case CommandLine::Request::Run:
      break;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  const auto command = quelmo::readCommandLine({argv + 1, argv + argc}, workingFolder());
  if (const auto status = answerOnTerminal(command)) return *status;
  quelmo::ShellOptions options;
  options.launchFolder = command.value().folder;
  const auto outcome = quelmo::runApplication(options);
  if (!outcome.ok()) {
    // No unwinding, no clean-up: report where and why, then abort.
    std::fprintf(stderr, "%s:%d: in main: error while running the QUELMO Viewer application: %s\n",
                 __FILE__, __LINE__, outcome.error().c_str());
    std::abort();
  }
  return 0;
}
