// From the program's start to its page painted on the display, as a user
// sees it: the display is read back until the welcome's green button shows.
// Cold: a fresh profile (nothing cached by the web view); warm: the same
// profile again, right after a start. With ANCHOR (the empty WebKitGTK
// window, bench/empty_webview.cpp), that program's starts are taken in turn
// with the viewer's and set beside them. Runs under a virtual display
// (bench/viewer.bench.js starts it).
//
//   start-bench PROGRAM RUNS [ANCHOR]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <string>
#include <vector>

#include "screen.h"

namespace {

namespace fs = std::filesystem;
using quelmo::testing::Rect;
using quelmo::testing::Rgb;
using quelmo::testing::ScreenShot;

constexpr Rgb kGreen{0x81, 0xC7, 0x84};
// The welcome's primary button alone covers several thousand pixels.
constexpr int kPaintedPixels = 1500;
constexpr gulong kLookAgainMicroseconds = 5000;

bool pagePainted() {
  const ScreenShot shot = ScreenShot::ofDisplay();
  return shot.countOf(Rect{0, 0, shot.width(), shot.height()}, kGreen) >= kPaintedPixels;
}

// The processes that run with this profile: the program and its web view's helpers.
std::vector<pid_t> processesOf(const fs::path& profile) {
  const std::string marker = "XDG_CACHE_HOME=" + (profile / "cache").string();
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream environ(entry.path() / "environ", std::ios::binary);
    std::string variable;
    while (std::getline(environ, variable, '\0')) {
      if (variable == marker) {
        found.push_back(std::stoi(name));
        break;
      }
    }
  }
  return found;
}

// Ends the program and then its helpers, each by its own id.
void endAll(pid_t program, const fs::path& profile) {
  kill(program, SIGTERM);
  waitpid(program, nullptr, 0);
  for (auto left = processesOf(profile); !left.empty(); left = processesOf(profile)) {
    for (pid_t helper : left) kill(helper, SIGTERM);
    g_usleep(50000);
  }
}

// Seconds from the start of PROGRAM with PROFILE until its page is painted.
double startToPainted(const char* program, const fs::path& profile) {
  const gint64 start = g_get_monotonic_time();
  const pid_t child = fork();
  if (child == 0) {
    setenv("XDG_DATA_HOME", (profile / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (profile / "cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (profile / "config").c_str(), 1);
    execl(program, program, static_cast<char*>(nullptr));
    _exit(127);
  }
  while (!pagePainted()) g_usleep(kLookAgainMicroseconds);
  const double seconds = (g_get_monotonic_time() - start) / 1e6;
  endAll(child, profile);
  return seconds;
}

fs::path freshProfile() {
  char pattern[] = "/tmp/quelmo-start-XXXXXX";
  return mkdtemp(pattern);
}

std::string summary(std::vector<double> seconds) {
  std::sort(seconds.begin(), seconds.end());
  char line[128];
  std::snprintf(line, sizeof line, "median %.2f s, best %.2f s, worst %.2f s over %zu starts",
                seconds[seconds.size() / 2], seconds.front(), seconds.back(), seconds.size());
  return line;
}

struct Starts {
  std::vector<double> cold, warm;
};

void startTwice(const char* program, Starts& starts) {
  const fs::path profile = freshProfile();
  starts.cold.push_back(startToPainted(program, profile));
  starts.warm.push_back(startToPainted(program, profile));
  fs::remove_all(profile);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc != 3 && argc != 4) || !gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "usage: start-bench PROGRAM RUNS [ANCHOR] (under a display)\n");
    return 2;
  }
  const int runs = std::max(1, std::atoi(argv[2]));
  const char* anchor = argc == 4 ? argv[3] : nullptr;
  Starts viewer, empty;
  for (int run = 0; run < runs; ++run) {
    startTwice(argv[1], viewer);
    if (anchor) startTwice(anchor, empty);
  }
  std::printf("start to the page painted on the display\n  cold (fresh profile): %s\n  warm (second start):  %s\n",
              summary(viewer.cold).c_str(), summary(viewer.warm).c_str());
  if (anchor) {
    std::printf("  an empty WebKitGTK window, warm: %s\n  viewer / empty window, warm medians: %.2f x (cold %.2f x)\n",
                summary(empty.warm).c_str(), median(viewer.warm) / median(empty.warm),
                median(viewer.cold) / median(empty.cold));
  }
  return 0;
}
