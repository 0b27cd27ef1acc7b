// Figures of the host, printed as one JSON object a run for the benchmark
// scripts (bench/*.bench.js) to set side by side. Runs under a virtual display.
//
//   host-bench --transfers channel|scheme SCRATCH SLIT_FRAME
//       read_file of large and small files through the page against native
//       reads, the longest stalls of the window's loop and of the page's
//       thread during a large read, read_dir of a large folder, and a slit
//       frame read, rendered and drawn as the slit inset draws it.
//   host-bench --index channel|scheme NIGHT
//       the night opened by the document, its index built under the
//       indexing status with every spectrum read through the bridge: the
//       times of the index and of the whole opening, and the page process's
//       peak memory.
//   host-bench --startup warm|cold RUNS
//       the times from process start to the window, the page's load and the
//       page answering, over fresh processes of this program.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands.h"
#include "page_driver.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quelmo::testing::PageDriver;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 5;
constexpr int kSmallReads = 2000;
constexpr std::size_t kSmallSize = 32 * 1024;
constexpr int kFolderMembers = 2000;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "host-bench: %s\n", what.c_str());
  std::exit(1);
}

std::string quoted(const std::string& text) { return json(text).dump(); }

// ---- The page ----

quelmo::gtk::WindowOptions optionsFor(const std::string& transport) {
  if (transport != "channel" && transport != "scheme") fail("unknown transport " + transport);
  quelmo::gtk::WindowOptions options;
  options.pageExtensionFolder = transport == "channel" ? QUELMO_PAGE_EXTENSION_DIR : "";
  return options;
}

PageDriver openPage(const std::string& transport) {
  if (!gtk_init_check(nullptr, nullptr)) fail("no display");
  auto page = PageDriver::open(optionsFor(transport));
  if (!page.ok()) fail(page.error());
  return std::move(page.value());
}

json pageValue(PageDriver& page, const std::string& body) {
  const auto outcome = page.run(body);
  if (!outcome.ok) fail("page script failed: " + outcome.error);
  return json::parse(outcome.json);
}

std::string readCall(const fs::path& path) {
  return "hostBridge.core.invoke('read_file', {path: " + quoted(path.string()) + "})";
}

// ---- Stalls ----

// The longest time between two turns of this process's main loop while it
// lives, measured by a 1 ms timer.
class WindowLoopStalls {
 public:
  WindowLoopStalls() : source_(g_timeout_add(1, tick, this)) {}
  ~WindowLoopStalls() { g_source_remove(source_); }
  double longestMs() const { return longest_; }

 private:
  static gboolean tick(gpointer self) {
    auto* stalls = static_cast<WindowLoopStalls*>(self);
    stalls->longest_ = std::max(stalls->longest_, millisecondsSince(stalls->last_));
    stalls->last_ = Clock::now();
    return G_SOURCE_CONTINUE;
  }
  Clock::time_point last_ = Clock::now();
  double longest_ = 0;
  guint source_;
};

// Runs `call` in the page while a message loop measures the page thread's
// longest stall; gives that stall in ms.
double pageThreadStall(PageDriver& page, const std::string& call) {
  return pageValue(page, R"(
    let last = performance.now(), longest = 0, running = true;
    const ping = new MessageChannel();
    ping.port1.onmessage = () => {
      const now = performance.now();
      longest = Math.max(longest, now - last);
      last = now;
      if (running) ping.port2.postMessage(0);
    };
    ping.port2.postMessage(0);
    await )" + call + R"(;
    running = false;
    return longest;)").get<double>();
}

// ---- Transfers ----

void writeFile(const fs::path& path, std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 2654435761u >> 24);
  std::ofstream(path, std::ios::binary) << bytes;
}

double timedInPage(PageDriver& page, const std::string& call, std::size_t expectedLength) {
  return pageValue(page, "const t = performance.now(); const b = await " + call + ";"
                         " if (b.byteLength !== " + std::to_string(expectedLength) + ") throw 'short';"
                         " return performance.now() - t").get<double>();
}

double timedNatively(const fs::path& path) {
  const auto start = Clock::now();
  const auto bytes = quelmo::readFile(path.string());
  const double ms = millisecondsSince(start);
  if (!bytes.ok()) fail(bytes.error());
  return ms;
}

json largeRead(PageDriver& page, const fs::path& folder, std::size_t mebibytes) {
  const fs::path path = folder / ("large-" + std::to_string(mebibytes) + ".bin");
  const std::size_t length = mebibytes << 20;
  writeFile(path, length);
  std::vector<double> throughPage, native;
  for (int run = 0; run < kRuns; ++run) {
    throughPage.push_back(timedInPage(page, readCall(path), length));
    native.push_back(timedNatively(path));
  }
  json figures{{"pageMs", median(throughPage)}, {"nativeMs", median(native)}};
  const WindowLoopStalls stalls;
  figures["pageStallMs"] = pageThreadStall(page, readCall(path));
  figures["windowStallMs"] = stalls.longestMs();
  return figures;
}

double smallReadsPerSecond(PageDriver& page, const fs::path& folder) {
  const fs::path small = folder / "small";
  fs::create_directory(small);
  for (int i = 0; i < kSmallReads; ++i) writeFile(small / ("f" + std::to_string(i)), kSmallSize);
  const double ms = pageValue(page, R"(
    const folder = )" + quoted(small.string()) + R"(;
    const t = performance.now();
    let next = 0;
    async function reader() {
      while (next < )" + std::to_string(kSmallReads) + R"() {
        const b = await hostBridge.core.invoke('read_file', {path: folder + '/f' + next++});
        if (b.byteLength !== )" + std::to_string(kSmallSize) + R"() throw 'short';
      }
    }
    await Promise.all(Array.from({length: 8}, reader));
    return performance.now() - t;)").get<double>();
  return kSmallReads / ms * 1000;
}

double folderListingMs(PageDriver& page, const fs::path& folder) {
  const fs::path large = folder / "members";
  fs::create_directory(large);
  for (int i = 0; i < kFolderMembers; ++i) writeFile(large / ("obs_" + std::to_string(i) + "_1d.fits"), 0);
  std::vector<double> times;
  for (int run = 0; run < kRuns; ++run) {
    times.push_back(pageValue(page, "const t = performance.now(); const items = await hostBridge.core"
                                    ".invoke('read_dir', {path: " + quoted(large.string()) + "});"
                                    " if (items.length !== " + std::to_string(kFolderMembers) +
                                    ") throw 'short'; return performance.now() - t").get<double>());
  }
  return median(times);
}

// From the pause's end to the preview drawn in a canvas, as the slit inset
// draws it: read the frame, render the preview, paint it, wait for the
// frame. Gives the medians of the whole and of the read alone.
json slitFrameFigures(PageDriver& page, const fs::path& frame) {
  std::vector<double> whole, read;
  for (int run = 0; run < kRuns; ++run) {
    const json times = pageValue(page, R"(
      const canvas = document.createElement('canvas');
      document.body.append(canvas);
      const t = performance.now();
      const bytes = await )" + readCall(frame) + R"(;
      const read = performance.now() - t;
      const preview = renderSlitPreview(bytes);
      canvas.width = preview.width;
      canvas.height = preview.height;
      canvas.getContext('2d').putImageData(preview, 0, 0);
      await new Promise(requestAnimationFrame);
      const whole = performance.now() - t;
      canvas.remove();
      return [whole, read];)");
    whole.push_back(times[0].get<double>());
    read.push_back(times[1].get<double>());
  }
  return {{"wholeMs", median(whole)}, {"readMs", median(read)}};
}

int benchTransfers(const std::string& transport, const fs::path& scratch, const fs::path& slitFrame) {
  PageDriver page = openPage(transport);
  json figures;
  figures["read16"] = largeRead(page, scratch, 16);
  figures["read64"] = largeRead(page, scratch, 64);
  figures["smallPerSecond"] = smallReadsPerSecond(page, scratch);
  figures["readDirMs"] = folderListingMs(page, scratch);
  figures["slit"] = slitFrameFigures(page, slitFrame);
  std::printf("%s\n", figures.dump().c_str());
  return 0;
}

// ---- Index ----

// Peak resident memory of the web processes under this one: the page runs
// there (inside the sandbox's own process when there is one).
long peakPageMemoryKib() {
  std::map<pid_t, pid_t> parentOf;
  std::map<pid_t, long> peakOf;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream status(entry.path() / "status");
    std::string line, name;
    pid_t pid = 0, parent = 0;
    long hwm = 0;
    while (std::getline(status, line)) {
      if (line.rfind("Name:", 0) == 0) name = line.substr(line.find_first_not_of(" \t", 5));
      if (line.rfind("Pid:", 0) == 0) pid = std::atoi(line.c_str() + 4);
      if (line.rfind("PPid:", 0) == 0) parent = std::atoi(line.c_str() + 5);
      if (line.rfind("VmHWM:", 0) == 0) hwm = std::atol(line.c_str() + 6);
    }
    parentOf[pid] = parent;
    if (name.rfind("WebKitWebProces", 0) == 0) peakOf[pid] = hwm;
  }
  const auto descends = [&](pid_t pid) {
    for (; pid > 1; pid = parentOf[pid]) {
      if (pid == getpid()) return true;
    }
    return false;
  };
  long peak = 0;
  for (const auto& [pid, hwm] : peakOf) {
    if (descends(pid)) peak = std::max(peak, hwm);
  }
  return peak;
}

// The document opens the night as the user's pick does: it lists the
// folder and indexes its spectra under the indexing status, until frame 1 is
// started; every spectrum crosses the bridge once. The index's own share is
// timed around the page's getIndex. Each opening starts from a settled page,
// as a user's pick does: the frame before on screen, its drawing done.
// More openings than other figures take runs: each is short, and a busy
// machine spreads them.
constexpr int kIndexRuns = 9;

int benchIndex(const std::string& transport, const fs::path& night) {
  PageDriver page = openPage(transport);
  const std::string opening = R"(
    if (index.length > 0) {
      while (shownItem !== index[0]) await new Promise(requestAnimationFrame);
      for (let paint = 0; paint < 2; paint++) await new Promise(requestAnimationFrame);
    }
    const build = getIndex;
    let indexing = 0;
    getIndex = async (...args) => {
      const started = performance.now();
      try { return await build(...args); } finally { indexing = performance.now() - started; }
    };
    const t = performance.now();
    try { await openPath()" + quoted(night.string()) + R"(); } finally { getIndex = build; }
    return [index.length, performance.now() - t, indexing];)";
  json figures{{"seconds", json::array()}, {"indexSeconds", json::array()}};
  for (int run = 0; run < kIndexRuns; ++run) {
    const json opened = pageValue(page, opening);
    figures["spectra"] = opened[0];
    figures["seconds"].push_back(opened[1].get<double>() / 1000);
    figures["indexSeconds"].push_back(opened[2].get<double>() / 1000);
  }
  figures["peakPageMiB"] = peakPageMemoryKib() / 1024.0;
  std::printf("%s\n", figures.dump().c_str());
  return 0;
}

// ---- Start-up ----

using Stamp = long long;  // steady clock, microseconds

Stamp now() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

void markLoadStage(WebKitWebView*, WebKitLoadEvent event, gpointer stamps) {
  if (event == WEBKIT_LOAD_STARTED) (*static_cast<json*>(stamps))["loadStarted"] = now();
}

// Child: the stamps of its own start-up, as JSON on standard output.
int startupProbe() {
  json stamps{{"main", now()}};
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  auto window = quelmo::gtk::createMainWindow(optionsFor("channel"));
  if (!window.ok()) return 1;
  stamps["window"] = now();
  WebKitWebView* view = quelmo::gtk::webViewOf(*window.value());
  g_signal_connect(view, "load-changed", G_CALLBACK(markLoadStage), &stamps);
  if (!quelmo::testing::waitForLoad(view).ok()) return 1;
  stamps["loaded"] = now();
  // Interactive: the page has drawn a frame and answers a script. The page's
  // own marks count from the start of its navigation.
  const auto marks = quelmo::testing::runInPage(view, R"(
    await new Promise(requestAnimationFrame);
    const navigation = performance.getEntriesByType('navigation')[0];
    return {
      firstPaint: performance.getEntriesByType('paint').map((entry) => entry.startTime)[0] ?? null,
      documentReceived: navigation.responseEnd,
      scriptsRun: navigation.domInteractive,
    };)");
  stamps["answered"] = now();
  if (!marks.ok) return 1;
  stamps["pageMarks"] = json::parse(marks.json);
  std::printf("%s\n", stamps.dump().c_str());
  return 0;
}

// Drops a file's pages from the page cache, where no process holds them.
void evictFromPageCache(const fs::path& file) {
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  close(fd);
}

// The program's own files and the libraries a start reads most of.
void evictProgramFiles() {
  const std::vector<fs::path> folders = {"/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1",
                                         QUELMO_PAGE_EXTENSION_DIR};
  for (const auto& folder : folders) {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) evictFromPageCache(entry.path());
  }
  for (const char* library : {"libwebkit2gtk-4.1.so.0", "libjavascriptcoregtk-4.1.so.0", "libLLVM-15.so.1",
                              "dri/swrast_dri.so", "libgtk-3.so.0"}) {
    evictFromPageCache(fs::path("/usr/lib/x86_64-linux-gnu") / library);
  }
  evictFromPageCache("/proc/self/exe");
}

// One child start in the given profile; its stamps relative to the fork.
json startOnce(const fs::path& profile) {
  int ends[2];
  if (pipe(ends) != 0) fail("no pipe");
  const Stamp forked = now();
  const pid_t child = fork();
  if (child == 0) {
    dup2(ends[1], STDOUT_FILENO);
    for (const char* kind : {"DATA", "CACHE", "CONFIG"}) {
      setenv(("XDG_" + std::string(kind) + "_HOME").c_str(), (profile / kind).c_str(), 1);
    }
    execl("/proc/self/exe", "host-bench", "--startup-probe", nullptr);
    _exit(127);
  }
  close(ends[1]);
  std::string output;
  char chunk[512];
  for (ssize_t got; (got = read(ends[0], chunk, sizeof chunk)) > 0;) output.append(chunk, got);
  close(ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  const json stamps = json::parse(output, nullptr, false);
  if (stamps.is_discarded() || !WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("start-up probe failed");
  json sinceFork;
  for (const char* stage : {"main", "window", "loadStarted", "loaded", "answered"}) {
    sinceFork[stage] = (stamps[stage].get<Stamp>() - forked) / 1000.0;
  }
  // The page's navigation starts about when the view reports the load started.
  for (const auto& [mark, sinceNavigation] : stamps["pageMarks"].items()) {
    sinceFork[mark] = sinceNavigation.is_number()
                          ? json(sinceFork["loadStarted"].get<double>() + sinceNavigation.get<double>())
                          : json(nullptr);
  }
  return sinceFork;
}

// Warm: one profile for every run after a first one that fills the caches.
// Cold: a new empty profile for each run (no shader cache, no storage) and
// the program's files dropped from the page cache first.
int benchStartup(const std::string& kind, int runs) {
  char pattern[] = "/tmp/quelmo-startup-XXXXXX";
  const fs::path scratch = mkdtemp(pattern);
  const bool cold = kind == "cold";
  if (!cold) startOnce(scratch / "warm");
  json samples = json::array();
  for (int run = 0; run < runs; ++run) {
    if (cold) evictProgramFiles();
    samples.push_back(startOnce(cold ? scratch / std::to_string(run) : scratch / "warm"));
  }
  fs::remove_all(scratch);
  std::printf("%s\n", samples.dump().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--startup-probe") return startupProbe();
  if (args.size() == 4 && args[0] == "--transfers") return benchTransfers(args[1], args[2], args[3]);
  if (args.size() == 3 && args[0] == "--index") return benchIndex(args[1], args[2]);
  if (args.size() == 3 && args[0] == "--startup") return benchStartup(args[1], std::stoi(args[2]));
  std::fprintf(stderr, "usage: see the head of bench/host_bench.cpp\n");
  return 2;
}
