/*
 * Runs a Node generator script and parses its output as JSON. It also builds JavaScript snippets
 * that poll the page until a condition holds, and runs scripts through PageDriver to parse their
 * JSON results.
 */
#include "viewer_session.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace quelmo::testing {

using nlohmann::json;

json generateSession(const std::filesystem::path& folder) {
  // The folder is wrapped in single quotes for the shell.
  const std::string command = "node " QUELMO_SOURCE_DIR "/tools/gen-session.js --out '" +
                              folder.string() + "' --size small --seed 7";
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char chunk[4096];
    while (const std::size_t count = std::fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, count);
    // A non-zero exit status gives a null summary.
    if (pclose(pipe) != 0) return json();
  }
  // Parsing with exceptions off turns bad or empty output, including a failed popen, into a
  // discarded value instead of a throw.
  return json::parse(output, nullptr, false);
}

// Members are built in declaration order, so scratch exists before folder is formed from its path.
GeneratedNight::GeneratedNight(const std::string& prefix)
    : scratch(prefix), folder(std::filesystem::path(scratch.path()) / "night"),
      summary(generateSession(folder)) {}

std::string waitFor(const std::string& condition) {
  // Checks the condition at once and then every 20 ms until it is true.
  return "await new Promise((resolve) => { const check = () => (" + condition +
         ") ? resolve() : setTimeout(check, 20); check(); });";
}

std::string frameShown(int n) {
  // index is zero-based, so frame 3 is index[2], and the timeline value is '3'.
  const std::string item = "index[" + std::to_string(n - 1) + "]";
  return item + " !== undefined && document.getElementById('timeline').value === '" + std::to_string(n) +
         "' && document.getElementById('info').textContent.startsWith('\\u2068' + " + item +
         ".spectro_name + '\\u2069  |  ')";
}

json runJson(PageDriver& page, const std::string& body) {
  const ScriptOutcome outcome = page.run(body);
  EXPECT_TRUE(outcome.ok) << outcome.error;
  // Parsing here throws on invalid JSON.
  return outcome.ok ? json::parse(outcome.json) : json();
}

}  // namespace quelmo::testing
