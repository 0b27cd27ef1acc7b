// Figures of the viewer in the host's window on a full night: opening it,
// changing frames, the slit inset and playback. The probes themselves run in
// the page (bench/viewer-probe.js); this program opens the window, hands
// them the night and prints what they report. Runs under a virtual display
// (bench/viewer.bench.js starts it).
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "page_driver.h"

namespace {

using nlohmann::json;
using quelmo::testing::PageDriver;

std::string readText(const char* path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

bool report(PageDriver& page, const std::string& probe) {
  const auto outcome = page.run("return await " + probe + ";");
  if (!outcome.ok) {
    std::fprintf(stderr, "%s failed: %s\n", probe.c_str(), outcome.error.c_str());
    return false;
  }
  for (const auto& line : json::parse(outcome.json)) std::printf("%s\n", line.get<std::string>().c_str());
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4 || !gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "usage: viewer-bench PROBE.js NIGHT_FOLDER [frames|slit|playback|overview] (under a display)\n");
    return 2;
  }
  // As the program runs: bridge calls through its web extension.
  quelmo::ShellOptions options;
  options.pageExtensionFolder = QUELMO_PAGE_EXTENSION_DIR;
  auto page = PageDriver::open(options);
  if (!page.ok()) return 1;
  // A script element of its own, so that the probes are globals of the page
  // beside the viewer's.
  const auto installed = page.value().run(
      "const script = document.createElement('script'); script.textContent = " + json(readText(argv[1])).dump() +
      "; document.head.append(script); return typeof benchOpening;");
  if (!installed.ok) {
    std::fprintf(stderr, "the probes did not load: %s\n", installed.error.c_str());
    return 1;
  }
  // The night is opened first; then each probe, or only those named.
  const std::string night = json(argv[2]).dump();
  const std::string only = argc == 4 ? argv[3] : "";
  const std::vector<std::pair<std::string, std::string>> probes = {
      {"frames", "benchFrameChanges(200)"}, {"slit", "benchSlitInset(10)"}, {"playback", "benchPlayback(300)"},
      {"overview", "benchOverview(100)"}};
  if (!report(page.value(), "benchOpening(" + night + ")")) return 1;
  for (const auto& [name, probe] : probes) {
    if ((only.empty() || only == name) && !report(page.value(), probe)) return 1;
  }
  return 0;
}
