// Figures of the host: what the bridge costs against a native read, how many
// small reads it answers, and how long the window takes to show the page.
// Runs under a virtual display (bench/host.bench.js starts it).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands.h"
#include "page_driver.h"

namespace {

namespace fs = std::filesystem;
using quelmo::testing::PageDriver;
using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void writeFile(const fs::path& path, std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 2654435761u >> 24);
  std::ofstream(path, std::ios::binary) << bytes;
}

double pageNumber(PageDriver& page, const std::string& body) {
  const auto outcome = page.run(body);
  if (!outcome.ok) {
    std::fprintf(stderr, "page script failed: %s\n", outcome.error.c_str());
    std::exit(1);
  }
  return nlohmann::json::parse(outcome.json).get<double>();
}

// The longest time the window's main loop went without turning while a
// page script ran: how long the window was frozen.
class MainLoopWatch {
 public:
  MainLoopWatch() : last_(g_get_monotonic_time()), source_(g_timeout_add(1, tick, this)) {}
  ~MainLoopWatch() { g_source_remove(source_); }
  double longestPauseMs() const { return longest_ / 1000.0; }

 private:
  static gboolean tick(gpointer self) {
    auto* watch = static_cast<MainLoopWatch*>(self);
    const gint64 now = g_get_monotonic_time();
    watch->longest_ = std::max(watch->longest_, now - watch->last_);
    watch->last_ = now;
    return G_SOURCE_CONTINUE;
  }
  gint64 last_;
  gint64 longest_ = 0;
  guint source_;
};

void benchLargeReads(PageDriver& page, const fs::path& folder) {
  for (const std::size_t mebibytes : {16, 64, 256}) {
    const fs::path path = folder / ("large-" + std::to_string(mebibytes) + ".bin");
    writeFile(path, mebibytes << 20);
    std::vector<double> bridge, native, pauses;
    for (int run = 0; run < (mebibytes > 64 ? 1 : 5); ++run) {
      MainLoopWatch watch;
      bridge.push_back(pageNumber(
          page, "const t = performance.now(); const b = await hostBridge.core.invoke('read_file',"
                " {path: " + nlohmann::json(path.string()).dump() + "});"
                " if (b.byteLength !== " + std::to_string(mebibytes << 20) + ") throw 'short';"
                " return performance.now() - t"));
      pauses.push_back(watch.longestPauseMs());
      const auto start = Clock::now();
      const auto bytes = quelmo::readFile(path.string());
      native.push_back(millisecondsSince(start));
      if (!bytes.ok()) std::exit(1);
    }
    fs::remove(path);
    const double throughPage = median(bridge), direct = median(native);
    std::printf("read_file %4zu MiB: through the page %8.1f ms (%5.0f MiB/s), native %6.1f ms,"
                " longest main-loop pause %6.1f ms\n",
                mebibytes, throughPage, mebibytes / throughPage * 1000, direct, median(pauses));
  }
}

// A file over the limit is refused before anything is read.
void benchOversizedFile(PageDriver& page, const fs::path& folder) {
  const fs::path path = folder / "oversized.bin";
  std::ofstream(path, std::ios::binary).close();
  fs::resize_file(path, std::uintmax_t{5} << 30);  // sparse
  const double ms = pageNumber(page, R"(
    const t = performance.now();
    const refused = await hostBridge.core.invoke('read_file', {path: )" +
                                         nlohmann::json(path.string()).dump() + R"(}).then(() => false, () => true);
    if (!refused) throw 'answered';
    return performance.now() - t;)");
  std::printf("read_file of a 5 GiB file refused in %.1f ms\n", ms);
}

// A call body far above the limit is refused without the window reading it.
void benchOversizedCall(PageDriver& page) {
  MainLoopWatch watch;
  const double ms = pageNumber(page, R"(
    const path = 'x'.repeat(64 << 20);
    const t = performance.now();
    const refused = await hostBridge.core.invoke('read_file', {path}).then(() => false, () => true);
    if (!refused) throw 'answered';
    return performance.now() - t;)");
  std::printf("64 MB call body refused in %.0f ms, longest main-loop pause %.1f ms\n", ms,
              watch.longestPauseMs());
}

void benchSmallReads(PageDriver& page, const fs::path& folder) {
  const fs::path small = folder / "small";
  fs::create_directory(small);
  for (int i = 0; i < 1000; ++i) writeFile(small / ("f" + std::to_string(i)), 32 * 1024);
  const double ms = pageNumber(page, R"(
    const folder = )" + nlohmann::json(small.string()).dump() + R"(;
    const t = performance.now();
    let next = 0;
    async function reader() {
      while (next < 1000) {
        const b = await hostBridge.core.invoke('read_file', {path: folder + '/f' + next++});
        if (b.byteLength !== 32768) throw 'short';
      }
    }
    await Promise.all(Array.from({length: 8}, reader));
    return performance.now() - t;)");
  std::printf("read_file 1000 x 32 KiB, 8 in flight: %.0f ms, %.0f reads/s\n", ms, 1000 / ms * 1000);
}

// Peak resident memory of the web process(es) this program started: the
// page runs there, not in this process.
long peakPageMemoryKib() {
  long peak = 0;
  const std::string self = std::to_string(getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream status(entry.path() / "status");
    std::string line, name, parent;
    long hwm = 0;
    while (std::getline(status, line)) {
      if (line.rfind("Name:", 0) == 0) name = line.substr(line.find_first_not_of(" \t", 5));
      if (line.rfind("PPid:", 0) == 0) parent = line.substr(line.find_first_not_of(" \t", 5));
      if (line.rfind("VmHWM:", 0) == 0) hwm = std::atol(line.c_str() + 6);
    }
    if (parent == self && name.rfind("WebKitWebProces", 0) == 0) peak = std::max(peak, hwm);
  }
  return peak;
}

// The document lists the night's folder and indexes its spectra, as on
// opening a session; every spectrum crosses the bridge once.
int benchIndex(const char* folder) {
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  auto page = PageDriver::open({});
  if (!page.ok()) return 1;
  const std::string build = R"(
    const folder = )" + nlohmann::json(folder).dump() + R"(;
    const t = performance.now();
    const dataset = createDataset(pathName(folder), await listPathEntries(folder));
    const index = await buildIndex(dataset, "");
    return [index.spectra.length, performance.now() - t];)";
  std::vector<double> rates;
  double spectra = 0;
  for (int run = 0; run < 5; ++run) {
    const auto outcome = page.value().run(build);
    if (!outcome.ok) {
      std::fprintf(stderr, "index build failed: %s\n", outcome.error.c_str());
      return 1;
    }
    const auto figures = nlohmann::json::parse(outcome.json);
    spectra = figures[0].get<double>();
    rates.push_back(spectra / figures[1].get<double>() * 1000);
  }
  std::printf("Index of the night through the host (%.0f spectra, listing included): %.0f spectra/s median, %.0f best of %zu\n",
              spectra, median(rates), *std::max_element(rates.begin(), rates.end()), rates.size());
  std::printf("  peak memory of the page process: %.0f MiB\n", peakPageMemoryKib() / 1024.0);
  return 0;
}

// Child: reports the monotonic time of the page's load event.
int startupProbe() {
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  auto page = PageDriver::open({});
  if (!page.ok()) return 1;
  const auto now = Clock::now().time_since_epoch();
  std::printf("%lld\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(now).count()));
  return 0;
}

void benchStartup() {
  std::vector<double> samples;
  for (int run = 0; run < 5; ++run) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return;
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
      dup2(pipeEnds[1], STDOUT_FILENO);
      execl("/proc/self/exe", "host-bench", "--startup-probe", nullptr);
      _exit(127);
    }
    close(pipeEnds[1]);
    char text[64] = {};
    const ssize_t count = read(pipeEnds[0], text, sizeof text - 1);
    close(pipeEnds[0]);
    waitpid(child, nullptr, 0);
    if (count <= 0) return;
    const auto loaded = std::chrono::microseconds(std::atoll(text));
    const auto startedAt = std::chrono::duration_cast<std::chrono::microseconds>(start.time_since_epoch());
    samples.push_back((loaded - startedAt).count() / 1000.0);
  }
  std::printf("start-up, process start to the page's load event: median %.0f ms of %zu\n",
              median(samples), samples.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--startup-probe") return startupProbe();
  if (argc > 2 && std::string(argv[1]) == "--index") return benchIndex(argv[2]);
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  char pattern[] = "/tmp/quelmo-bench-XXXXXX";
  const fs::path folder = mkdtemp(pattern);
  {
    auto page = PageDriver::open({});
    if (!page.ok()) return 1;
    benchLargeReads(page.value(), folder);
    benchOversizedFile(page.value(), folder);
    benchOversizedCall(page.value());
    benchSmallReads(page.value(), folder);
  }
  benchStartup();
  fs::remove_all(folder);
  return 0;
}
