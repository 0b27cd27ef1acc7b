// The program's command line: each case is a line a user could type.
#include <gtest/gtest.h>

#include "command_line.h"

namespace quelmo {
namespace {

using Request = CommandLine::Request;

// A failure text of empty means the line is accepted; in that case only request and folder are
// checked.
struct Case {
  std::vector<std::string> arguments;
  Request request;                     // when accepted
  std::optional<std::string> folder;   // when accepted
  std::string failure;                 // empty: accepted
};

// Wrapping each argument in brackets makes empty arguments or arguments with spaces visible in
// failure messages. An expected failure compares the exact error text and stops there.
void check(const Case& c, const std::string& workingFolder) {
  std::string shown;
  for (const auto& argument : c.arguments) shown += " [" + argument + "]";
  const auto command = readCommandLine(c.arguments, workingFolder);
  if (!c.failure.empty()) {
    ASSERT_FALSE(command.ok()) << shown;
    EXPECT_EQ(command.error(), c.failure) << shown;
    return;
  }
  ASSERT_TRUE(command.ok()) << shown << ": " << command.error();
  EXPECT_EQ(command.value().request, c.request) << shown;
  EXPECT_EQ(command.value().folder, c.folder) << shown;
}

// Help and version win over anything else on the line, even a folder or a later unknown option.
// "--" ends the options, and a lone "-" counts as a folder. The folder is resolved against the
// working folder: "." segments, repeated slashes and a trailing slash are dropped, so
// "./night/./spectra//" becomes "/home/ana/night/spectra". A leading ".." climbs from the working
// folder but never above "/". A ".." after a named segment is kept, as in "link/../night".
TEST(CommandLine, ReadsOptionsAndTheFolder) {
  const std::string home = "/home/ana";
  const Case cases[] = {
      {{}, Request::Run, std::nullopt, ""},
      {{"--help"}, Request::Help, std::nullopt, ""},
      {{"-h"}, Request::Help, std::nullopt, ""},
      {{"--version"}, Request::Version, std::nullopt, ""},
      {{"-v"}, Request::Version, std::nullopt, ""},
      {{"night", "--help"}, Request::Help, std::nullopt, ""},
      {{"--version", "--bogus"}, Request::Version, std::nullopt, ""},
      {{"/srv/night"}, Request::Run, "/srv/night", ""},
      {{"/srv/nuit d’été/"}, Request::Run, "/srv/nuit d’été", ""},
      {{"night"}, Request::Run, "/home/ana/night", ""},
      {{"./night/./spectra//"}, Request::Run, "/home/ana/night/spectra", ""},
      {{"."}, Request::Run, "/home/ana", ""},
      {{"../bo/night"}, Request::Run, "/home/bo/night", ""},
      {{"../../../.."}, Request::Run, "/", ""},
      {{"/../srv"}, Request::Run, "/srv", ""},
      {{"link/../night"}, Request::Run, "/home/ana/link/../night", ""},
      {{"--", "-night"}, Request::Run, "/home/ana/-night", ""},
      {{"-"}, Request::Run, "/home/ana/-", ""},
      {{"--bogus"}, Request::Run, std::nullopt, "unknown option '--bogus'"},
      {{"-x", "night"}, Request::Run, std::nullopt, "unknown option '-x'"},
      {{"night", "--help=yes"}, Request::Run, std::nullopt, "unknown option '--help=yes'"},
      {{"a", "b"}, Request::Run, std::nullopt, "one folder at most, not 2"},
      {{""}, Request::Run, std::nullopt, "the folder name is empty"},
      {{"bad\xff"}, Request::Run, std::nullopt, "the folder name is not valid UTF-8 text"},
  };
  for (const Case& c : cases) check(c, home);
}

// With an empty working folder, an absolute folder is still accepted, but a relative one fails
// with a message that names it.
TEST(CommandLine, ARelativeFolderNeedsTheWorkingFolder) {
  check({{"/srv/night"}, Request::Run, "/srv/night", ""}, "");
  check({{"night"}, Request::Run, std::nullopt,
         "the working folder could not be read to find 'night'"},
        "");
}

TEST(CommandLine, HelpAndVersionName) {
  EXPECT_EQ(versionText(), "QUELMO Viewer 1.0.3\n");
  // rfind with a start position of 0 only matches at the beginning, so this checks that the help
  // text starts with the usage text.
  EXPECT_EQ(helpText().rfind(usageText(), 0), 0u);
  for (const char* option : {"--help", "--version"}) {
    EXPECT_NE(helpText().find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace quelmo
