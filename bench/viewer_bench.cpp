// Figures of the viewer in the host's window on a full night: opening it,
// changing frames, the slit inset, playback, the PNG export and the movie. The probes
// themselves run in the page (bench/viewer-probe.js); this program opens
// the window, hands them the night and prints what they report. Runs under
// a virtual display (bench/viewer.bench.js starts it).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

// A field of /proc/PID/status ("VmHWM:  1234 kB") in MiB; 0 when absent.
double statusMiB(const std::string& pid, const std::string& field) {
  std::ifstream status("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024;
  }
  return 0;
}

std::string parentOf(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  if (close == std::string::npos) return "";
  std::istringstream rest(line.substr(close + 2));
  std::string state, parent;
  rest >> state >> parent;
  return parent;
}

// The page's process: the web view's content process below this one.
std::string pageProcess() {
  const std::string self = std::to_string(getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    if (!std::getline(comm, name) || name.rfind("WebKitWebProces", 0) != 0) continue;
    for (std::string up = parentOf(pid); !up.empty() && up != "0" && up != "1"; up = parentOf(up)) {
      if (up == self) return pid;
    }
  }
  return "";
}

double heldMiB(PageDriver& page) {
  const auto outcome = page.run("return benchHeldBytes();");
  return outcome.ok ? json::parse(outcome.json).get<double>() / (1 << 20) : 0;
}

// A spectrum of millions of points through the window, with the memory its
// page's process takes for it: counted from a page that already shows a
// folder of ordinary spectra, since the first drawing of any folder (the
// plots' WebGL contexts, above all) takes memory of its own.
int reportLargeSpectrum(PageDriver& page, const std::string& folder, const std::string& ordinaryFolder) {
  const std::string pid = pageProcess();
  const double empty = statusMiB(pid, "VmRSS");
  if (!report(page, "benchOrdinarySpectra(" + json(ordinaryFolder).dump() + ")")) return 1;
  const double drawn = statusMiB(pid, "VmRSS");
  if (!report(page, "benchLargeSpectrum(" + json(folder).dump() + ")")) return 1;
  const double now = statusMiB(pid, "VmRSS");
  const double peak = statusMiB(pid, "VmHWM");
  const double held = heldMiB(page);
  std::printf("  the page's process: %.0f MiB resident on the empty page, %.0f MiB with the ordinary folder on screen,"
              " %.0f MiB now, at most %.0f MiB\n", empty, drawn, now, peak);
  std::printf("  the large folder's share: %.0f MiB resident now (%.1fx the %.0f MiB its spectra hold), %.0f MiB at most"
              " (%.1fx)\n", now - drawn, (now - drawn) / held, held, peak - drawn, (peak - drawn) / held);
  return 0;
}

// The movie, with the page process's memory sampled while it is made: the
// frames are drawn and handed over one at a time, so its resident size
// stays near where it began.
int reportMovie(PageDriver& page) {
  struct Sampled {
    std::string pid;
    double peak = 0;
  } sampled{pageProcess()};
  const double before = statusMiB(sampled.pid, "VmRSS");
  const guint timer = g_timeout_add(
      100,
      [](gpointer data) -> gboolean {
        auto* memory = static_cast<Sampled*>(data);
        memory->peak = std::max(memory->peak, statusMiB(memory->pid, "VmRSS"));
        return G_SOURCE_CONTINUE;
      },
      &sampled);
  const bool reported = report(page, "benchMovie(300)");
  g_source_remove(timer);
  if (!reported) return 1;
  std::printf("  the page's process meanwhile: %.0f MiB resident before, at most %.0f MiB, %.0f MiB after\n", before,
              std::max(sampled.peak, before), statusMiB(sampled.pid, "VmRSS"));
  return 0;
}

double slopeOf(const std::vector<std::pair<double, double>>& points) {
  double meanX = 0, meanY = 0;
  for (const auto& [x, y] : points) meanX += x, meanY += y;
  meanX /= static_cast<double>(points.size());
  meanY /= static_cast<double>(points.size());
  double covariance = 0, variance = 0;
  for (const auto& [x, y] : points) covariance += (x - meanX) * (y - meanY), variance += (x - meanX) * (x - meanX);
  return covariance / variance;
}

// Folder switching soaked in the window: the page's process resident
// memory after every kSwitchBatch switches, and its slope. The web view
// offers no collection of the page's heap on request: the engine's own
// collections run meanwhile, and the slope over many samples tells what
// they leave. The first sample follows a batch of switches: the index of
// each folder is kept by design, and the engine's compiled code and caches
// fill in the first hundred switches.
constexpr int kSwitchBatch = 100;

int reportFolderSwitches(PageDriver& page, const std::string& folder, int count) {
  const auto opened = page.run("await benchOpenShown(" + json(folder).dump() + "); return await benchFolderSwitches(" +
                               std::to_string(kSwitchBatch) + ");");
  if (!opened.ok) {
    std::fprintf(stderr, "the night did not open: %s\n", opened.error.c_str());
    return 1;
  }
  const std::string pid = pageProcess();
  std::vector<std::pair<double, double>> samples;
  for (int done = 0; done <= count; done += kSwitchBatch) {
    if (done > 0 && !report(page, "benchFolderSwitches(" + std::to_string(kSwitchBatch) + ")")) return 1;
    samples.emplace_back(done, statusMiB(pid, "VmRSS"));
  }
  std::printf("  the page's process over %d switches: %.0f -> %.0f MiB resident, slope %.2f MiB per 100 switches\n",
              count, samples.front().second, samples.back().second, slopeOf(samples) * 100);
  std::string each;
  for (const auto& [done, mib] : samples) each += " " + std::to_string(static_cast<int>(mib + 0.5));
  std::printf("  resident every %d switches (MiB):%s\n", kSwitchBatch, each.c_str());
  return 0;
}

// The keogram of a session built in the background while frames change,
// with the memory the page's process takes for it: from the session opened
// and its frames shown, the build held back, to the build complete.
int reportKeogram(PageDriver& page, const std::string& folder) {
  const std::string pid = pageProcess();
  if (!report(page, "(benchKeogramHold(), benchOpenShown(" + json(folder).dump() + ")).then(() => [])")) return 1;
  if (!report(page, "benchKeogramWithout(60)")) return 1;
  const double before = statusMiB(pid, "VmRSS");
  const double peakBefore = statusMiB(pid, "VmHWM");
  if (!report(page, "benchKeogramDuring(60)")) return 1;
  const double after = statusMiB(pid, "VmRSS");
  const double peak = statusMiB(pid, "VmHWM");
  std::printf("  the page's process: %.0f MiB resident before the build, %.0f MiB after it (%+.0f MiB),"
              " at most %.0f MiB before and %.0f MiB since (%+.0f MiB)\n",
              before, after, after - before, peakBefore, peak, peak - peakBefore);
  return 0;
}

// The memory of a night held open: right after frame 1, the engine has not
// yet handed back what the index read and let go (the host's batches, once
// their spectra are copied out); the night overview is built meanwhile.
constexpr int kSettleMilliseconds = 8000;

void reportSettledMemory(PageDriver& page, const std::string& pid, double emptyPage, double held) {
  if (!page.run("await new Promise((resolve) => setTimeout(resolve, " + std::to_string(kSettleMilliseconds) + "));").ok) return;
  const double settled = statusMiB(pid, "VmRSS");
  std::printf("  %d s later, the overview built: %.0f MiB (%.0f MiB more than the empty page, %.2fx the spectra)\n",
              kSettleMilliseconds / 1000, settled, settled - emptyPage, (settled - emptyPage) / held);
}

// A scratch folder for the files the page saves, removed with this value.
struct ScratchFolder {
  std::filesystem::path path;
  ScratchFolder() {
    std::string name = (std::filesystem::temp_directory_path() / "quelmo-bench-XXXXXX").string();
    if (mkdtemp(name.data()) != nullptr) path = name;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
};

}  // namespace

int main(int argc, char** argv) {
  const bool large = argc == 5 && std::string(argv[2]) == "--large";
  const bool switches = argc == 5 && std::string(argv[2]) == "--switches";
  const bool keogram = argc == 4 && std::string(argv[2]) == "--keogram";
  if ((!large && !switches && !keogram && (argc < 3 || argc > 4)) || !gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr,
                 "usage: viewer-bench PROBE.js NIGHT_FOLDER [reopen|frames|slit|playback|overview|paint|export|movie|none]"
                 " | PROBE.js --large FOLDER ORDINARY_FOLDER | PROBE.js --switches NIGHT_FOLDER COUNT"
                 " | PROBE.js --keogram FOLDER (under a display)\n");
    return 2;
  }
  // As the program runs: bridge calls through its web extension.
  quelmo::gtk::WindowOptions options;
  options.pageExtensionFolder = QUELMO_PAGE_EXTENSION_DIR;
  // The save dialog answers at once with a file of the scratch folder, so
  // that an export is timed from the click to its file written.
  const ScratchFolder saved;
  if (saved.path.empty()) {
    std::fprintf(stderr, "no scratch folder for the saved files\n");
    return 1;
  }
  options.chooseSaveFile = [&saved](const quelmo::SaveDialogOptions& dialog, quelmo::FolderChoice done) {
    done((saved.path / dialog.suggestedName).string());
  };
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
  if (large) return reportLargeSpectrum(page.value(), argv[3], argv[4]);
  if (switches) return reportFolderSwitches(page.value(), argv[3], std::atoi(argv[4]));
  if (keogram) return reportKeogram(page.value(), argv[3]);
  // The night is opened first; then each probe, or only those named.
  const std::string night = json(argv[2]).dump();
  const std::string only = argc == 4 ? argv[3] : "";
  const std::vector<std::pair<std::string, std::string>> probes = {
      {"reopen", "benchReopening(" + night + ", 3)"},
      {"frames", "benchFrameChanges(200)"}, {"slit", "benchSlitInset(10)"}, {"playback", "benchPlayback(300)"},
      {"overview", "benchOverview(100)"}, {"paint", "benchPaintParts(60)"},
      {"export", "benchFigureExport(20)"}};
  const std::string pid = pageProcess();
  const double emptyPage = statusMiB(pid, "VmRSS");
  if (!report(page.value(), "benchOpening(" + night + ")")) return 1;
  const double opened = statusMiB(pid, "VmRSS");
  const double held = heldMiB(page.value());
  std::printf("  the page's process: %.0f MiB resident on the empty page, %.0f MiB with the night (%.0f MiB more,"
              " %.2fx the %.0f MiB its spectra hold)\n", emptyPage, opened, opened - emptyPage,
              (opened - emptyPage) / held, held);
  reportSettledMemory(page.value(), pid, emptyPage, held);
  for (const auto& [name, probe] : probes) {
    if ((only.empty() || only == name) && !report(page.value(), probe)) return 1;
  }
  return only.empty() || only == "movie" ? reportMovie(page.value()) : 0;
}
