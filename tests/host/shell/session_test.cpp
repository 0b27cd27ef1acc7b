// A generated observing session, listed and indexed by the document through
// the real bridge, with its sky image and slit preview; then opened, stepped,
// played and switched in the viewer as a user does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "chooser_seam.h"
#include "file_descriptor.h"
#include "gtk/gobject_ptr.h"
#include "page_driver.h"
#include "save_file.h"
#include "small_file_system.h"
#include "temp_folder.h"
#include "viewer_session.h"

namespace quelmo::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Opens the folder dialog from the page and answers it with `chosen`.
void pickFolder(PageDriver& page, ChooserSeam& chooser, std::optional<std::string> chosen) {
  chooser.reset();
  runJson(page, "openFolder(); return 0;");
  spinUntil([&] { return chooser.answer != nullptr; });
  // Let go once answered: the answer holds on to the window's request, and
  // the window can only end without it.
  std::exchange(chooser.answer, nullptr)(std::move(chosen));
}

TEST(GeneratedSession, IsIndexedThroughTheBridge) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  const GeneratedNight night("quelmo-session");
  ASSERT_TRUE(night.summary.is_object()) << "the session generator failed";
  const fs::path& folder = night.folder;
  const json& summary = night.summary;

  auto page = PageDriver::open({});
  ASSERT_TRUE(page.ok()) << page.error();
  const ScriptOutcome outcome = page.value().run(R"(
    const folder = )" + json(folder.string()).dump() + R"(;
    const dataset = createDataset(pathName(folder), await listPathEntries(folder));
    let reports = 0;
    const index = await getIndex(dataset, "", () => reports++);
    const other = await getIndex(dataset, "specinti");
    const times = index.spectra.map((item) => item.time);
    const dated = times.filter((time) => time !== null);
    const first = index.spectra[0];
    const preview = await getSlitPreview(dataset, first.slit);
    const image = new Image();
    image.src = await getSkyUrl(dataset, first.sky);
    await image.decode();
    return {
      dirs: dataset.dirs,
      spectra: index.spectra.length,
      failed: index.failed.length,
      other: other.spectra.length,
      reports,
      ordered: dated.every((time, i) => i === 0 || dated[i - 1] <= time) &&
        times.slice(dated.length).every((time) => time === null),
      matched: index.spectra.every((item) => (item.sky !== null && item.slit !== null) === (item.time !== null)),
      positiveMax: index.global_max_flux > 0,
      preview: [preview.width <= 960, preview.data.length === preview.width * preview.height * 4],
      skyWidth: image.naturalWidth > 0,
    };)");
  ASSERT_TRUE(outcome.ok) << outcome.error;
  const json result = json::parse(outcome.json);
  const int spectra = summary["spectra"][""], unusable = summary["unusable"][""];
  EXPECT_EQ(result["dirs"], json({"", "specinti"}));
  EXPECT_EQ(result["spectra"], spectra);
  EXPECT_EQ(result["failed"], unusable);
  EXPECT_EQ(result["other"], summary["spectra"]["specinti"]);
  EXPECT_EQ(result["reports"], spectra + unusable);
  EXPECT_EQ(result["ordered"], true);
  EXPECT_EQ(result["matched"], true);
  EXPECT_EQ(result["positiveMax"], true);
  EXPECT_EQ(result["preview"], json({true, true}));
  EXPECT_EQ(result["skyWidth"], true);
}

TEST(GeneratedSession, IsOpenedSteppedPlayedAndSwitchedInTheViewer) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  const GeneratedNight night("quelmo-viewer");
  ASSERT_TRUE(night.summary.is_object()) << "the session generator failed";
  const fs::path scratch = night.scratch.path();
  const fs::path& folder = night.folder;
  ChooserSeam chooser;
  auto opened = PageDriver::open(chooser.options());
  ASSERT_TRUE(opened.ok()) << opened.error();
  PageDriver& page = opened.value();

  // Cancelling the dialog changes nothing; a pick is remembered and shown.
  pickFolder(page, chooser, std::nullopt);
  EXPECT_EQ(chooser.asked->title, "Choose the session folder");
  EXPECT_TRUE(chooser.asked->directory);
  EXPECT_FALSE(chooser.asked->defaultPath.has_value());
  EXPECT_EQ(runJson(page, "return [localStorage.getItem('quelmo-viewer.last-folder'), dataset];"), json({nullptr, nullptr}));
  pickFolder(page, chooser, folder.string());
  const json first = runJson(page, waitFor(frameShown(1) + " && !document.getElementById('slit-panel').classList.contains('empty')") + R"(
    const sky = document.getElementById('sky-img');
    return {
      count: document.getElementById('frame-count').textContent,
      webgl: ['spectrum-full', 'spectrum-zoom'].map((id) => document.getElementById(id).data[0].type + ' ' +
        Boolean(document.querySelector('#' + id + ' canvas.gl-canvas'))),
      sky: sky.src.startsWith('blob:') && sky.naturalWidth > 0,
      slit: document.getElementById('slit-canvas').width,
      welcome: document.getElementById('welcome').hidden,
    };)");
  EXPECT_EQ(first, json::parse(R"({"count": "/ 61", "webgl": ["scattergl true", "scattergl true"], "sky": true,
                                   "slit": 320, "welcome": true})"));

  // Stepped by the keyboard, then played until two more frames have come.
  const json played = runJson(page, R"(
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
    )" + waitFor(frameShown(2)) + R"(
    const button = document.getElementById('btn-play');
    button.click();
    const label = button.textContent;
    )" + waitFor(frameShown(4)) + R"(
    button.click();
    return [label, button.textContent];)");
  EXPECT_EQ(played, json({"⏸ Pause", "▶ Play"}));

  // The pause sign has a glyph of its own in the page's font, not the box
  // drawn for a character that no font holds.
  const json glyphs = runJson(page, R"(
    const drawn = (text) => {
      const canvas = document.createElement('canvas');
      canvas.width = canvas.height = 40;
      const context = canvas.getContext('2d');
      context.font = '28px ' + getComputedStyle(document.getElementById('btn-play')).fontFamily;
      context.fillText(text, 4, 32);
      return Array.from(context.getImageData(0, 0, 40, 40).data).join();
    };
    return [drawn('⏸') === drawn(''), drawn('⏸') === drawn(' ')];)");
  EXPECT_EQ(glyphs, json({false, false}));

  // Another spectra folder, then a folder the host cannot list.
  const json switched = runJson(page, R"(
    const select = document.getElementById('dir-select');
    select.value = 'specinti';
    select.dispatchEvent(new Event('change'));
    )" + waitFor("index.length === 8 && " + frameShown(1)) + R"(
    return document.getElementById('info').textContent.split('  |  ')[0];)");
  EXPECT_EQ(switched, "\u2068@spectro-1.fits\u2069");
  const fs::path missing = scratch / "missing";
  pickFolder(page, chooser, missing.string());
  EXPECT_EQ(chooser.asked->defaultPath, scratch.string() + "/");
  const json failed = runJson(page, waitFor("document.getElementById('info').textContent.startsWith('Could not')") +
                                        "return [document.getElementById('info').textContent, index.length];");
  EXPECT_EQ(failed[1], 8);
  EXPECT_EQ(failed[0].get<std::string>().rfind("Could not read “\u2068missing\u2069”: ", 0), 0u) << failed[0];

  // At the next start the last folder is offered, not opened.
  ASSERT_TRUE(page.reload().ok());
  EXPECT_EQ(runJson(page, waitFor("!document.getElementById('btn-reopen').hidden") +
                              "return [document.getElementById('btn-reopen').textContent, dataset];"),
            json({"Reopen “\u2068missing\u2069”", nullptr}));
  runJson(page, "document.getElementById('btn-reopen').click(); " +
                    waitFor("document.getElementById('welcome-status').textContent.startsWith('Could not')") + " return 0;");
}

// Starts `call` in the page, answers the save dialog it opens with `chosen`
// and returns what the call resolved with.
json saveThroughDialog(PageDriver& page, ChooserSeam& chooser, const std::string& call,
                       std::optional<std::string> chosen) {
  chooser.reset();
  runJson(page, "window.pendingSave = " + call + "; return 0;");
  spinUntil([&] { return chooser.saveAnswer != nullptr; });
  std::exchange(chooser.saveAnswer, nullptr)(std::move(chosen));
  return runJson(page, "return await window.pendingSave;");
}

// How often `part` occurs in `text`.
std::ptrdiff_t countOf(const std::string& text, const std::string& part) {
  std::ptrdiff_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) count++;
  return count;
}

std::string fileText(const fs::path& path) {
  std::string text;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    char chunk[4096];
    while (const std::size_t count = std::fread(chunk, 1, sizeof chunk, file)) text.append(chunk, count);
    std::fclose(file);
  }
  return text;
}

std::size_t memberCount(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(GeneratedSession, OverviewMovesTheFrameAndExportsGoWhereTheDialogSays) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  const GeneratedNight night("quelmo-overview");
  ASSERT_TRUE(night.summary.is_object()) << "the session generator failed";
  const fs::path scratch = night.scratch.path();
  const fs::path& folder = night.folder;
  const fs::path saved = scratch / "saved";
  fs::create_directory(saved);
  ChooserSeam chooser;
  auto opened = PageDriver::open(chooser.options());
  ASSERT_TRUE(opened.ok()) << opened.error();
  PageDriver& page = opened.value();
  pickFolder(page, chooser, folder.string());

  // The overview is drawn, and a click on it shows the frame under the pointer.
  const json clicked = runJson(page, waitFor(frameShown(1) + " && " + kOverviewShown) + R"(
    const canvas = document.getElementById('overview-spectrogram');
    const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    const colours = new Set();
    for (let i = 0; i < pixels.length; i += 4 * 97) colours.add(pixels[i] + ',' + pixels[i + 1] + ',' + pixels[i + 2]);
    const body = document.getElementById('overview-body');
    const rect = body.getBoundingClientRect();
    const k = 30;
    const box = frameBox(overview, k, body.clientWidth);
    const at = { clientX: rect.left + box.left + box.width / 2, clientY: rect.top + 20, button: 0, pointerId: 1, bubbles: true };
    body.dispatchEvent(new PointerEvent('pointerdown', at));
    body.dispatchEvent(new PointerEvent('pointerup', at));
    const position = overview.positions[k];
    )" + waitFor("document.getElementById('timeline').value === String(overview.positions[30] + 1)") + R"(
    const cursor = document.getElementById('overview-cursor');
    return { colours: colours.size > 20, shown: current === position && !cursor.hidden,
             cursorAt: Math.abs(parseFloat(cursor.style.left) - box.left) < 1 };)");
  EXPECT_EQ(clicked, json::parse(R"({"colours": true, "shown": true, "cursorAt": true})"));

  // The spectrum goes where the dialog says, under the name the page offered.
  const json csv = saveThroughDialog(page, chooser, "exportSpectrumCsv()", (saved / "spectrum.csv").string());
  ASSERT_TRUE(chooser.askedSave.has_value());
  EXPECT_EQ(chooser.askedSave->title, "Save a copy");
  EXPECT_EQ(json(chooser.askedSave->suggestedName), runJson(page, "return frameResultName(index[current], '.csv');"));
  EXPECT_EQ(csv, "spectrum.csv");
  EXPECT_EQ(chooser.askedSave->startFolders, std::vector<std::string>{folder.string()});
  // UTF-8 with its byte-order mark, the headings, the lines of context, a row per sample.
  const std::string table = fileText(saved / "spectrum.csv");
  EXPECT_EQ(table.substr(0, table.find("\r\n")), "\xEF\xBB\xBFwavelength (Å),intensity") << table.substr(0, 80);
  EXPECT_EQ(std::count(table.begin(), table.end(), '\n') - countOf(table, "\r\n# "), 4001);

  // A cancelled dialog writes nothing; the figure is a PNG of the window.
  // The next save starts where the last one went.
  EXPECT_EQ(saveThroughDialog(page, chooser, "exportFramePng()", std::nullopt), nullptr);
  EXPECT_EQ(chooser.askedSave->startFolders, (std::vector<std::string>{saved.string(), folder.string()}));
  EXPECT_EQ(memberCount(saved), 1u);
  EXPECT_EQ(saveThroughDialog(page, chooser, "exportFramePng()", (saved / "frame.png").string()), "frame.png");
  const std::string png = fileText(saved / "frame.png");
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_GT(png.size(), 10000u);

  // The plot's own camera button saves through the same dialog: one button, no download.
  const std::string camera = "document.querySelectorAll('#spectrum-full [data-title=\"Download plot as a png\"]')";
  EXPECT_EQ(saveThroughDialog(page, chooser, "(() => { const found = " + camera + "; found[0].click(); return found.length; })()",
                              std::nullopt),
            1);
  EXPECT_EQ(json(chooser.askedSave->suggestedName),
            runJson(page, "return index[current].spectro_name.replace('.fits', '_spectrum-full.png');"));
  EXPECT_EQ(memberCount(saved), 2u);

  // The page cannot name a path of its own: refused before any dialog.
  const fs::path target = saved / "named.csv";
  chooser.reset();
  const json named = runJson(page, "try { await hostBridge.core.invoke('save_file', { name: 'a.csv', data: 'eA==', path: " +
                                       json(target.string()).dump() + " }); return 'saved'; } catch (e) { return String(e); }");
  EXPECT_EQ(named, std::string(kPathRefusedText));
  EXPECT_FALSE(chooser.askedSave.has_value());
  EXPECT_FALSE(fs::exists(target));
}

// The file chooser the window shows now, or null.
GtkWidget* shownFileChooser() {
  GtkWidget* shown = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* window = windows; window != nullptr; window = window->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(window->data) && gtk_widget_get_visible(GTK_WIDGET(window->data))) {
      shown = GTK_WIDGET(window->data);
    }
  }
  g_list_free(windows);
  return shown;
}

// Starts `call` in the page and waits for the native chooser it opens:
// the folder it opened in, once it has looked the folder up. A chooser on
// its list of recent files has none: given up after kNoFolderAfter, so that
// the fault fails the test instead of stalling it.
constexpr gint64 kNoFolderAfter = 60 * G_USEC_PER_SEC;

std::string chooserOpenedBy(PageDriver& page, const std::string& call, GtkWidget*& chooser) {
  runJson(page, "window.pendingChoice = " + call + "; return 0;");
  spinUntil([&] { return (chooser = shownFileChooser()) != nullptr; });
  const gint64 shown = g_get_monotonic_time();
  // Wakes the loop now and then, for the clock to be read.
  const guint tick = g_timeout_add(50, [](gpointer) { return gboolean(G_SOURCE_CONTINUE); }, nullptr);
  gtk::GCharPtr folder;
  spinUntil([&] {
    folder.reset(gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser)));
    return folder != nullptr || g_get_monotonic_time() - shown >= kNoFolderAfter;
  });
  g_source_remove(tick);
  return folder ? folder.get() : "(no folder)";
}

void answerChooser(PageDriver& page, GtkWidget* chooser, gint response) {
  gtk_dialog_response(GTK_DIALOG(chooser), response);
  runJson(page, "await window.pendingChoice; return 0;");
  spinUntil([] { return shownFileChooser() == nullptr; });
}

TEST(NativeDialogs, StartInTheHomeFolderTheSessionsFolderAndTheLastSavesFolder) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  const TempFolder scratch("quelmo-dialogs");
  const std::string sessions = scratch.addFolder("sessions");
  const std::string session = sessions + "/night-2026-10-05";
  fs::create_directory(session);
  const std::string saved = scratch.addFolder("saved");
  auto opened = PageDriver::open({});
  ASSERT_TRUE(opened.ok()) << opened.error();
  PageDriver& page = opened.value();
  runJson(page, "localStorage.clear(); return 0;");
  GtkWidget* chooser = nullptr;

  // Nothing remembered: the home folder, not an empty list of recent files.
  EXPECT_EQ(chooserOpenedBy(page, "openFolder()", chooser), g_get_home_dir());
  answerChooser(page, chooser, GTK_RESPONSE_CANCEL);
  // A session remembered: beside it, where the other nights are.
  runJson(page, "saveLastPath(" + json(session).dump() + "); return 0;");
  EXPECT_EQ(chooserOpenedBy(page, "openFolder()", chooser), sessions);
  answerChooser(page, chooser, GTK_RESPONSE_CANCEL);

  // The first save opens in the session's folder, the next where it went.
  const std::string save = "saveFile('table.csv', 'text/csv', async () => new Blob(['x']))";
  EXPECT_EQ(chooserOpenedBy(page, save, chooser), session);
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), saved.c_str());
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), "table.csv");
  answerChooser(page, chooser, GTK_RESPONSE_ACCEPT);
  EXPECT_EQ(fileText(fs::path(saved) / "table.csv"), "x");
  EXPECT_EQ(chooserOpenedBy(page, save, chooser), saved);
  answerChooser(page, chooser, GTK_RESPONSE_CANCEL);
  // A remembered session whose folders are gone: the home folder again.
  fs::remove(session);
  fs::remove(sessions);
  EXPECT_EQ(chooserOpenedBy(page, "openFolder()", chooser), g_get_home_dir());
  answerChooser(page, chooser, GTK_RESPONSE_CANCEL);
  runJson(page, "localStorage.clear(); return 0;");
}

// Saves through the window's dialog onto what could harm a file: each is
// refused or fails with the readout naming the file chosen in the dialog,
// and leaves every file as it was.
TEST(SaveDialog, NeverFollowsALinkNorWaitsOnAPipeNorLosesTheFileAFullDiskWouldHaveReplaced) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  TempFolder scratch("quelmo-saves");
  SmallFileSystem small(64);
  const fs::path out = scratch.addFolder("out");
  scratch.addFolder("elsewhere");
  const fs::path outside = scratch.addFile("elsewhere/x.csv", std::string("kept outside"));
  const fs::path link = scratch.addLink("out/link.csv", "../elsewhere/x.csv");
  const fs::path pipe = out / "pipe.csv";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // With a reader on the pipe, a save that wrongly opened it would finish
  // instead of hanging the test, and leave its bytes to be read.
  const FileDescriptor reader(open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(reader.valid());
  ChooserSeam chooser;
  auto opened = PageDriver::open(chooser.options());
  ASSERT_TRUE(opened.ok()) << opened.error();
  PageDriver& page = opened.value();
  const std::string bigTable = "exportFile('suggested.csv', 'text/csv', () => new Blob(['x'.repeat(256 << 10)]))";
  const auto readout = [&] { return runJson(page, "return document.getElementById('overview-readout').textContent;"); };

  // chosen path → the readout
  struct Case {
    fs::path chosen;
    std::string readout;
  };
  std::vector<Case> cases{
      {link, saveFailedText("link.csv", std::string(kLinkRefusedText))},
      {pipe, saveFailedText("pipe.csv", std::string(kNotRegularText))},
  };
  fs::path full;
  if (small.available()) {
    full = fs::path(small.path()) / "table.csv";
    std::ofstream(full) << "the old table";
    cases.push_back({full, saveFailedText("table.csv", "No space left on device (os error 28)")});
  } else {
    std::fprintf(stderr, "the full disk case is left out: %s\n", small.unavailableReason().c_str());
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen.string());
    EXPECT_EQ(saveThroughDialog(page, chooser, bigTable, c.chosen.string()), nullptr);
    EXPECT_EQ(readout(), c.readout);
  }
  EXPECT_EQ(fileText(outside), "kept outside");
  EXPECT_TRUE(fs::is_symlink(link));
  char unread[16];
  EXPECT_EQ(read(reader.get(), unread, sizeof unread), 0);
  EXPECT_EQ(memberCount(out), 2u);
  if (!full.empty()) {
    EXPECT_EQ(fileText(full), "the old table");
    EXPECT_EQ(memberCount(small.path()), 1u);
  }

  // The dialog offers names without control characters or direction marks,
  // whether the page cleaned them or not.
  const struct {
    std::string call;
    std::string offered;
  } names[] = {
      {"exportFile('rep\\u202Evsc.exe', 'text/csv', () => new Blob(['x']))", "repvsc.exe"},
      {"hostBridge.core.invoke('save_file', {name: 'a\\nb\\u001b[2J\\u0007.csv', data: 'eA=='})", "ab[2J.csv"},
  };
  for (const auto& n : names) {
    SCOPED_TRACE(n.call);
    EXPECT_EQ(saveThroughDialog(page, chooser, n.call, std::nullopt), nullptr);
    ASSERT_TRUE(chooser.askedSave.has_value());
    EXPECT_EQ(chooser.askedSave->suggestedName, n.offered);
  }
}

// What ffprobe reads back of a movie's video stream, counting its frames.
json probedMovie(const fs::path& movie) {
  const std::string command = "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                              "stream=codec_name,width,height,r_frame_rate,nb_read_frames -of json '" +
                              movie.string() + "'";
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char chunk[4096];
    while (const std::size_t count = std::fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, count);
    pclose(pipe);
  }
  const json probed = json::parse(output, nullptr, false);
  return probed.is_object() && !probed["streams"].empty() ? probed["streams"][0] : json();
}

TEST(GeneratedSession, MovieOfTheLoopIsWrittenWhereTheDialogSaysOrNotAtAllWhenCancelled) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  const GeneratedNight night("quelmo-movie");
  ASSERT_TRUE(night.summary.is_object()) << "the session generator failed";
  const fs::path saved = fs::path(night.scratch.path()) / "saved";
  fs::create_directory(saved);
  ChooserSeam chooser;
  auto opened = PageDriver::open(chooser.options());
  ASSERT_TRUE(opened.ok()) << opened.error();
  PageDriver& page = opened.value();
  pickFolder(page, chooser, night.folder.string());
  // Frames 3 to 9 at five frames a second, from frame 12 with the zoom set.
  const json before = runJson(page, waitFor(frameShown(1)) + R"(
    byId('loop-start').value = 3;
    byId('loop-end').value = 9;
    byId('cb-loop').checked = true;
    toggleLoop(true);
    setSpeed(PLAY_SPEEDS.indexOf(200));
    await loadFrame(11);
    await Plotly.relayout('spectrum-zoom', { 'xaxis.range': [5500, 5600] });
    return { size: movieSize(), frame: current, zoom: byId('spectrum-zoom').layout.xaxis.range };)");

  const std::string state = "return { frame: current, playing, zoom: byId('spectrum-zoom').layout.xaxis.range, "
                            "progress: byId('movie-progress').hidden, play: byId('btn-play').disabled };";
  chooser.reset();
  runJson(page, "window.pendingMovie = exportMovie(); return 0;");
  spinUntil([&] { return chooser.saveAnswer != nullptr; });
  ASSERT_TRUE(chooser.askedSave.has_value());
  EXPECT_EQ(chooser.askedSave->title, "Save the movie");
  const std::string offered = chooser.askedSave->suggestedName;
  const bool mp4 = offered.size() > 4 && offered.substr(offered.size() - 4) == ".mp4";
  EXPECT_EQ(json(offered), runJson(page, "return movieBaseName(2, 8) + '" + std::string(mp4 ? ".mp4" : ".webm") + "';"));
  const std::string name = mp4 ? "night.mp4" : "night.webm";
  std::exchange(chooser.saveAnswer, nullptr)((saved / name).string());
  // Stepping and playback wait while the movie is made.
  EXPECT_EQ(runJson(page, waitFor("byId('movie-bar').value >= 1") + R"(
    togglePlay();
    return [playing, byId('btn-play').disabled, byId('movie-progress').hidden];)"),
            json({false, true, false}));
  EXPECT_EQ(runJson(page, "return await window.pendingMovie;"), name);
  EXPECT_EQ(memberCount(saved), 1u);
  const json probed = probedMovie(saved / name);
  EXPECT_EQ(probed["codec_name"], mp4 ? "h264" : "vp8");
  EXPECT_EQ(probed["width"], before["size"]["width"]);
  EXPECT_EQ(probed["height"], before["size"]["height"]);
  EXPECT_EQ(probed["r_frame_rate"], "5/1");
  EXPECT_EQ(probed["nb_read_frames"], "7");
  EXPECT_EQ(runJson(page, state), json({{"frame", 11}, {"playing", false}, {"zoom", before["zoom"]},
                                        {"progress", true}, {"play", false}}));

  // Cancelled while playing, with the loop off: nothing is left, and
  // playback goes on from where it was.
  runJson(page, "byId('cb-loop').checked = false; toggleLoop(false); togglePlay(); return 0;");
  chooser.reset();
  runJson(page, "window.pendingMovie = exportMovie(); return 0;");
  spinUntil([&] { return chooser.saveAnswer != nullptr; });
  std::exchange(chooser.saveAnswer, nullptr)((saved / "cancelled.mp4").string());
  EXPECT_EQ(runJson(page, waitFor("byId('movie-bar').value >= 2") + R"(
    const total = Number(byId('movie-bar').max);
    cancelMovie();
    return [total, await window.pendingMovie, playing];)"),
            json({night.summary["spectra"][""], nullptr, true}));
  EXPECT_EQ(memberCount(saved), 1u);

  // A cancelled dialog writes nothing.
  runJson(page, "togglePlay(); return 0;");
  EXPECT_EQ(saveThroughDialog(page, chooser, "exportMovie()", std::nullopt), nullptr);
  EXPECT_EQ(memberCount(saved), 1u);

  // A page loaded anew mid-movie leaves no part file behind.
  chooser.reset();
  runJson(page, "window.pendingMovie = exportMovie(); return 0;");
  spinUntil([&] { return chooser.saveAnswer != nullptr; });
  std::exchange(chooser.saveAnswer, nullptr)((saved / "reloaded.mp4").string());
  runJson(page, waitFor("byId('movie-bar').value >= 1") + "return 0;");
  EXPECT_EQ(memberCount(saved), 2u);
  ASSERT_TRUE(page.reload().ok());
  // The part file goes once the frame on its way, if any, is through; a
  // minute's guard keeps a leftover from hanging the test.
  bool overdue = false;
  const guint guard = g_timeout_add_seconds(60, [](gpointer flag) -> gboolean {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
  }, &overdue);
  spinUntil([&] { return overdue || memberCount(saved) == 1; });
  if (!overdue) g_source_remove(guard);
  EXPECT_EQ(memberCount(saved), 1u);
}

}  // namespace
}  // namespace quelmo::testing
