// What the real window puts on the display, read back from the X server: a
// generated night opened from the command line, switched between its spectra
// folders back and forth, stepped and played. Each time both plots show the
// trace in their plot areas, on the frame's own axes (frame 1 too, which
// only hands the plots made at the start its points and wavelength axis),
// the sky image covers its box, the slit inset
// holds its preview (it is hidden during playback), and the overview's
// keogram holds the sky along the slit once it is built. The frame's PNG
// figure holds the same.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "page_driver.h"
#include "screen.h"
#include "viewer_session.h"

namespace quelmo::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr Rgb kTrace{0x81, 0xC7, 0x84};
constexpr Rgb kSkyBackground{0x07, 0x07, 0x07};
constexpr Rgb kPanel{0x12, 0x12, 0x12};
// A guard against a display that never shows the frame, not a measure of speed.
constexpr gint64 kGiveUpMicroseconds = 30 * G_USEC_PER_SEC;
constexpr guint kLookAgainMilliseconds = 100;

// Where the page draws what the checks look at, in the view's pixels: the
// plot areas, the sky image as its contain fit shows it, and the slit
// canvas when the inset is shown (else null), and the keogram's plot area
// once it is built (else null). Edges are left out.
const char* const kGeometry = R"(
  const inner = (left, top, width, height) =>
    ({x: Math.ceil(left) + 1, y: Math.ceil(top) + 1, width: Math.floor(width) - 2, height: Math.floor(height) - 2});
  const plotArea = (id) => {
    const plot = document.getElementById(id);
    const r = plot.getBoundingClientRect();
    const size = plot._fullLayout._size;
    return inner(r.left + size.l, r.top + size.t, size.w, size.h);
  };
  // The share of the plot area's columns that the plot's data reaches
  // within the axes' ranges: the trace can be seen there and nowhere else.
  const reached = (id) => {
    const plot = document.getElementById(id);
    const { xaxis, yaxis, _size: size } = plot._fullLayout;
    const { x, y } = plot.data[0];
    const columns = new Uint8Array(Math.max(1, Math.floor(size.w)));
    for (let i = 0; i < x.length; i++) {
      const column = Math.floor(((x[i] - xaxis.range[0]) / (xaxis.range[1] - xaxis.range[0])) * columns.length);
      if (y[i] >= yaxis.range[0] && y[i] <= yaxis.range[1] && column >= 0 && column < columns.length) columns[column] = 1;
    }
    return columns.reduce((sum, hit) => sum + hit, 0) / columns.length;
  };
  // Whether a plot's axes are the frame's own: the wavelength axis fitted
  // to its spectrum, the intensity axis at its fixed range.
  const ownAxes = (id, low, high) => {
    const { xaxis, yaxis } = document.getElementById(id)._fullLayout;
    const [first, last] = valueExtent(shownItem.wavelength);
    return xaxis.range[0] === first && xaxis.range[1] === last && yaxis.range[0] === low && yaxis.range[1] === high;
  };
  const wrapper = document.getElementById('sky-wrapper').getBoundingClientRect();
  const image = document.getElementById('sky-img');
  const ratio = image.naturalWidth / image.naturalHeight;
  const shown = wrapper.width / wrapper.height > ratio ? [wrapper.height * ratio, wrapper.height]
                                                       : [wrapper.width, wrapper.width / ratio];
  const panel = document.getElementById('slit-panel');
  const canvas = document.getElementById('slit-canvas').getBoundingClientRect();
  const keogram = document.getElementById('overview-keogram').getBoundingClientRect();
  const built = dataset.keogram !== null && dataset.keogram.done === dataset.keogram.images.length;
  return {
    full: plotArea('spectrum-full'),
    zoom: plotArea('spectrum-zoom'),
    reached: {full: reached('spectrum-full'), zoom: reached('spectrum-zoom')},
    ownAxes: {full: ownAxes('spectrum-full', FULL_Y_MIN, fullYMax), zoom: ownAxes('spectrum-zoom', ZOOM_Y_MIN, ZOOM_Y_MAX)},
    sky: inner(wrapper.left + (wrapper.width - shown[0]) / 2, wrapper.top + (wrapper.height - shown[1]) / 2, ...shown),
    slit: panel.hidden || panel.classList.contains('empty') ? null : inner(canvas.left, canvas.top, canvas.width, canvas.height),
    keogram: built ? inner(keogram.left + OVERVIEW_MARGIN.left, keogram.top,
                           keogram.width - OVERVIEW_MARGIN.left - OVERVIEW_MARGIN.right, keogram.height) : null,
  };)";

Rect rectOf(const json& box) { return {box["x"], box["y"], box["width"], box["height"]}; }

// The geometry in the pixels of the PNG figure, which is the viewer's area
// at the screen's resolution.
json inFigure(json geometry, const json& viewer) {
  const double ratio = viewer["ratio"];
  for (const char* box : {"full", "zoom", "sky", "slit", "keogram"}) {
    if (geometry[box].is_null()) continue;
    for (const char* edge : {"x", "y"}) {
      geometry[box][edge] = std::lround((geometry[box][edge].get<double>() - viewer[edge].get<double>()) * ratio);
    }
    for (const char* size : {"width", "height"}) geometry[box][size] = std::lround(geometry[box][size].get<double>() * ratio);
  }
  return geometry;
}

// The central square of a box, `share` of its side.
Rect centre(const Rect& box, double share) {
  const int width = static_cast<int>(box.width * share), height = static_cast<int>(box.height * share);
  return {box.x + (box.width - width) / 2, box.y + (box.height - height) / 2, width, height};
}

// What differs on the display from a frame shown whole; empty when all is there.
std::vector<std::string> problemsOnScreen(const ScreenShot& shot, const json& geometry, bool slitWanted) {
  std::vector<std::string> problems;
  // Anti-aliasing dims the trace in a few columns; a plot that the data
  // hardly reaches has little to see.
  for (const char* plot : {"full", "zoom"}) {
    if (!geometry["ownAxes"][plot].get<bool>()) problems.push_back(std::string("the ") + plot + " plot's axes are not the frame's own");
    const double seen = shot.columnsWith(rectOf(geometry[plot]), kTrace, kPanel);
    const double reached = geometry["reached"][plot];
    if (reached > 0.05 && seen < 0.8 * reached) {
      problems.push_back("the trace is seen in " + std::to_string(seen) + " of the " + plot +
                         " plot's columns, its data reaches " + std::to_string(reached));
    }
  }
  // The sky camera's round field fills nearly the whole image.
  const Rect sky = rectOf(geometry["sky"]);
  const Rect painted = shot.paintedBounds(sky, kSkyBackground);
  if (painted.width < 0.85 * sky.width || painted.height < 0.85 * sky.height) {
    problems.push_back("the sky image is painted over " + std::to_string(painted.width) + " x " +
                       std::to_string(painted.height) + " px of its " + std::to_string(sky.width) + " x " +
                       std::to_string(sky.height));
  }
  const double skyShare = shot.paintedShare(centre(sky, 0.5), kSkyBackground);
  if (skyShare < 0.9) problems.push_back("the sky image's centre is painted over " + std::to_string(skyShare));
  // A sky image each minute covers nearly all of the night's time, and its
  // field nearly all of the line across it.
  if (geometry["keogram"].is_null()) {
    problems.push_back("the keogram is not built");
  } else if (const double keogram = shot.paintedShare(rectOf(geometry["keogram"]), kSkyBackground); keogram < 0.8) {
    problems.push_back("the keogram is painted over " + std::to_string(keogram) + " of its plot area");
  }
  if (slitWanted) {
    if (geometry["slit"].is_null()) {
      problems.push_back("the slit inset is not shown");
    } else if (const double slit = shot.paintedShare(rectOf(geometry["slit"]), kPanel); slit < 0.3) {
      problems.push_back("the slit preview is painted over " + std::to_string(slit) + " of its canvas");
    }
  }
  return problems;
}

void lookAgainLater() {
  bool due = false;
  g_timeout_add(kLookAgainMilliseconds, [](gpointer flag) {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
  }, &due);
  spinUntil([&] { return due; });
}

// Looks at the display until it shows the frame whole, as drawing and
// compositing take their time; reports what is missing after the guard, and
// keeps that picture when QUELMO_SCREENS names a folder for it.
void expectShown(PageDriver& page, const std::string& when, bool slitWanted) {
  const gint64 giveUp = g_get_monotonic_time() + kGiveUpMicroseconds;
  for (;;) {
    const json geometry = runJson(page, kGeometry);
    const ScreenShot shot = ScreenShot::ofView(GTK_WIDGET(page.view()));
    ASSERT_FALSE(shot.empty()) << "the display could not be read " << when;
    const auto problems = problemsOnScreen(shot, geometry, slitWanted);
    if (problems.empty()) return;
    if (g_get_monotonic_time() > giveUp) {
      std::string report;
      for (const auto& problem : problems) report += "\n  " + problem;
      if (const char* folder = std::getenv("QUELMO_SCREENS")) {
        const std::string file = std::string(folder) + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".png";
        shot.savePng(file);
        report += "\n  (the display as seen: " + file + ")";
      }
      ADD_FAILURE() << "the display " << when << ":" << report;
      return;
    }
    lookAgainLater();
  }
}

// Frame n is on screen and its slit preview drawn.
std::string frameAndSlitShown(int n) {
  return frameShown(n) + " && !['stale', 'empty'].some((name) => document.getElementById('slit-panel').classList.contains(name))";
}

// As started on `folder` from the command line, bridge calls through the
// program's web extension.
gtk::WindowOptions startedOn(const fs::path& folder) {
  gtk::WindowOptions options;
  options.launchFolder = folder.string();
  options.pageExtensionFolder = QUELMO_PAGE_EXTENSION_DIR;
  return options;
}

TEST(WindowOnScreen, ShowsTraceSkyAndSlitThroughSwitchesStepsAndPlayback) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  const GeneratedNight night("quelmo-screen");
  ASSERT_TRUE(night.summary.is_object()) << "the session generator failed";
  const fs::path& folder = night.folder;
  const json& summary = night.summary;

  auto opened = PageDriver::open(startedOn(folder));
  ASSERT_TRUE(opened.ok()) << opened.error();
  PageDriver& page = opened.value();
  runJson(page, waitFor(frameAndSlitShown(1)) + " return 0;");
  expectShown(page, "at the start on the folder", true);

  for (const std::string dir : {"specinti", "", "specinti", ""}) {
    const int frames = summary["spectra"][dir];
    runJson(page, R"(
      const select = document.getElementById('dir-select');
      select.value = )" + json(dir).dump() + R"(;
      select.dispatchEvent(new Event('change'));
      )" + waitFor("index.length === " + std::to_string(frames) + " && " + frameAndSlitShown(1)) + " return 0;");
    expectShown(page, "after the switch to “" + dir + "”", true);
  }

  runJson(page, R"(
    for (let step = 0; step < 2; step++) document.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
    )" + waitFor(frameAndSlitShown(3)) + " return 0;");
  expectShown(page, "after two steps", true);

  runJson(page, "setSpeed(PLAY_SPEEDS.length - 1); togglePlay(); " + waitFor(frameShown(6)) + " return 0;");
  expectShown(page, "during playback", false);
  EXPECT_EQ(runJson(page, "const playingThen = playing; togglePlay(); return playingThen;"), true)
      << "playback ended before the display was seen";
}

// Where the overview's spectrogram shows [O I] 5577 in the substorm's
// brightest frame: the middle of that frame's column and the pixel row that
// holds the line's bin, in the view's pixels, and the colour the page chose
// for it. A narrow line's row must reach the display.
const char* const kGreenLine = R"(
  const canvas = document.getElementById('overview-spectrogram');
  const rect = canvas.getBoundingClientRect();
  const ratio = window.devicePixelRatio;
  let k = 0;
  overview.positions.forEach((position, i) => {
    if (overview.intensities[position].oi5577 > overview.intensities[overview.positions[k]].oi5577) k = i;
  });
  const [low, high] = overview.extent;
  const bin = Math.floor(((5577 - low) / (high - low)) * OVERVIEW_ROWS);
  const rows = rowBins(canvas.height);
  const row = rows.first.findIndex((first, y) => first <= bin && bin < rows.end[y]);
  const box = frameBox(overview, k, canvas.clientWidth);
  const colour = SPECTROGRAM_COLOURS[overview.levels[k * OVERVIEW_ROWS + bin]];
  return {
    x: Math.round((rect.left + box.left + box.width / 2) * ratio), y: Math.round(rect.top * ratio) + row,
    rows: canvas.height, r: colour & 255, g: (colour >> 8) & 255, b: (colour >> 16) & 255,
  };)";

TEST(WindowOnScreen, OverviewShowsTheGreenLineRow) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  const GeneratedNight night("quelmo-overview-screen");
  ASSERT_TRUE(night.summary.is_object()) << "the session generator failed";
  auto opened = PageDriver::open(startedOn(night.folder));
  ASSERT_TRUE(opened.ok()) << opened.error();
  PageDriver& page = opened.value();
  const json line = runJson(page, waitFor(frameShown(1) + " && " + kOverviewShown) + kGreenLine);
  ASSERT_LT(line["rows"].get<int>(), 200) << "fewer pixel rows than bins, so that rows hold several";
  const Rgb colour{line["r"], line["g"], line["b"]};
  // One pixel row either way: the display's rounding of the canvas's place.
  const Rect around{line["x"].get<int>() - 1, line["y"].get<int>() - 1, 3, 3};
  const gint64 giveUp = g_get_monotonic_time() + kGiveUpMicroseconds;
  int seen = 0;
  while ((seen = ScreenShot::ofView(GTK_WIDGET(page.view())).countOf(around, colour)) == 0 &&
         g_get_monotonic_time() < giveUp) {
    lookAgainLater();
  }
  EXPECT_GT(seen, 0) << "the [O I] 5577 row is not on the display at " << line.dump();
}

// How far a block's mean level (0 to 255) of the figure's sky may lie from the display's.
constexpr double kSkyTolerance = 6.0;

// The mean brightness of each of a box's 4 × 4 blocks, 0 to 255.
std::vector<double> blockMeans(const ScreenShot& shot, const Rect& box) {
  std::vector<double> means;
  for (int by = 0; by < 4; by++) {
    for (int bx = 0; bx < 4; bx++) {
      double sum = 0;
      int count = 0;
      for (int y = box.y + by * box.height / 4; y < box.y + (by + 1) * box.height / 4; y++) {
        for (int x = box.x + bx * box.width / 4; x < box.x + (bx + 1) * box.width / 4; x++) {
          const Rgb pixel = shot.at(x, y);
          sum += (pixel.r + pixel.g + pixel.b) / 3.0;
          count++;
        }
      }
      means.push_back(count > 0 ? sum / count : 0);
    }
  }
  return means;
}

// The figure is composed from what the window has drawn, not drawn again:
// read back from its file, it holds what the display shows, the sky at the
// display's white level.
TEST(WindowOnScreen, PngFigureHoldsTraceSkyAndSlit) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  const GeneratedNight night("quelmo-figure");
  ASSERT_TRUE(night.summary.is_object()) << "the session generator failed";
  const fs::path scratch = night.scratch.path();
  const fs::path& folder = night.folder;
  const fs::path figure = scratch / "figure.png";
  gtk::WindowOptions options = startedOn(folder);
  options.chooseSaveFile = [&figure](const SaveDialogOptions&, FolderChoice done) { done(figure.string()); };
  auto opened = PageDriver::open(options);
  ASSERT_TRUE(opened.ok()) << opened.error();
  PageDriver& page = opened.value();
  runJson(page, waitFor(frameAndSlitShown(1)) + " updateSkyLevels('60'); return 0;");
  expectShown(page, "before the export", true);

  EXPECT_EQ(runJson(page, "return await exportFramePng();"), "figure.png");
  const json viewer = runJson(page, R"(
    const rect = document.getElementById('viewer').getBoundingClientRect();
    const ratio = window.devicePixelRatio;
    return {x: rect.left, y: rect.top, width: Math.round(rect.width * ratio), height: Math.round(rect.height * ratio), ratio};)");
  const ScreenShot shot = ScreenShot::ofFile(figure.string());
  ASSERT_FALSE(shot.empty()) << "the figure could not be read";
  EXPECT_EQ(json({shot.width(), shot.height()}), json({viewer["width"], viewer["height"]}));
  const json geometry = runJson(page, kGeometry);
  EXPECT_EQ(problemsOnScreen(shot, inFigure(geometry, viewer), true), std::vector<std::string>{});
  // Block by block, away from the slit inset in the sky's lower left; the
  // display is looked at until it shows the new level (compositing takes its
  // time), the differences reported after the guard.
  const std::vector<double> inTheFigure = blockMeans(shot, centre(rectOf(inFigure(geometry, viewer)["sky"]), 0.5));
  const gint64 giveUp = g_get_monotonic_time() + kGiveUpMicroseconds;
  for (;;) {
    const ScreenShot display = ScreenShot::ofView(GTK_WIDGET(page.view()));
    const std::vector<double> onScreen = blockMeans(display, centre(rectOf(geometry["sky"]), 0.5));
    std::string differences;
    for (std::size_t i = 0; i < onScreen.size(); i++) {
      if (std::abs(inTheFigure[i] - onScreen[i]) > kSkyTolerance) {
        differences += " block " + std::to_string(i) + ": " + std::to_string(inTheFigure[i]) + " against " + std::to_string(onScreen[i]) + ";";
      }
    }
    if (differences.empty()) break;
    if (g_get_monotonic_time() > giveUp) {
      ADD_FAILURE() << "the sky's mean levels in the figure and on the display:" << differences;
      break;
    }
    lookAgainLater();
  }
}

}  // namespace
}  // namespace quelmo::testing
