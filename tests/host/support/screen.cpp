/*
 * Reads back pixels from the display's root window, or loads them from a file, into a pixbuf that
 * a ScreenShot owns, then answers colour questions about rectangles of it. ofView and ofDisplay
 * work out a rectangle in root-window coordinates and hand it to ofArea. ofArea syncs the display
 * before reading, and holding adopts the result and records its size. Every query reads through
 * at(), which gives black for any point outside the picture or for an empty shot, so areas
 * reaching past the edges are compared as black pixels. Colours are compared by their largest
 * channel difference against a fixed tolerance.
 */
#include "screen.h"

#include <algorithm>
#include <cstdlib>

namespace quelmo::testing {
namespace {

// Anti-aliased edges and the display's colour depth move a colour a little.
constexpr int kTolerance = 24;
// Grid step of the coarse samples, in pixels.
constexpr int kSampleStep = 4;

// The largest single channel difference: (10,200,30) against (20,190,60) is 30, which is beyond
// kTolerance.
int distance(Rgb a, Rgb b) {
  return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

// A one-pixel line off the pixel grid is spread over two rows, each a blend
// of the line's colour with the background: a pixel belongs to the line when
// it lies on that blend, at least halfway to the line's colour.
bool onLine(Rgb pixel, Rgb line, Rgb background) {
  // Candidates run from the pure line colour down to the halfway blend in eighths. For a line of
  // (255,0,0) on (0,0,0), share 0.75 gives (191,0,0), and a pixel of (185,3,0) lies within 6 of
  // it.
  for (const double share : {1.0, 0.875, 0.75, 0.625, 0.5}) {
    // The cast truncates, so 0.75 × 255 = 191.25 becomes 191.
    const auto mix = [share](int fore, int back) { return static_cast<int>(back + share * (fore - back)); };
    const Rgb blend{mix(line.r, background.r), mix(line.g, background.g), mix(line.b, background.b)};
    // Each candidate is matched within half the usual tolerance, that is 12.
    if (distance(pixel, blend) <= kTolerance / 2) return true;
  }
  // A pixel paler than the halfway blend, such as a quarter share, matches no candidate.
  return false;
}

}  // namespace

ScreenShot ScreenShot::ofView(GtkWidget* view) {
  GdkWindow* window = gtk_widget_get_window(view);
  // A widget that is not realized has no GdkWindow, so the shot comes back empty.
  if (window == nullptr) return {};
  int originX = 0, originY = 0;
  gdk_window_get_origin(window, &originX, &originY);
  GtkAllocation allocation;
  gtk_widget_get_allocation(view, &allocation);
  // A widget without its own GdkWindow draws into its parent's window, and its allocation is
  // relative to that window, so the offset is added to the origin.
  if (!gtk_widget_get_has_window(view)) {
    originX += allocation.x;
    originY += allocation.y;
  }
  return ofArea(gtk_widget_get_display(view), originX, originY, allocation.width, allocation.height);
}

ScreenShot ScreenShot::ofDisplay() {
  GdkWindow* root = gdk_get_default_root_window();
  return ofArea(gdk_window_get_display(root), 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
}

ScreenShot ScreenShot::ofFile(const std::string& file) {
  return holding(gdk_pixbuf_new_from_file(file.c_str(), nullptr));
}

ScreenShot ScreenShot::ofArea(GdkDisplay* display, int x, int y, int width, int height) {
  // Waits until the X server has handled every request sent so far, so the read below sees what
  // has already been drawn.
  gdk_display_sync(display);
  return holding(gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, width, height));
}

ScreenShot ScreenShot::holding(GdkPixbuf* pixels) {
  ScreenShot shot;
  // A failed load or capture gives an empty shot whose width and height stay 0.
  if (pixels == nullptr) return shot;
  shot.pixels_ = gtk::adopt(pixels);
  shot.width_ = gdk_pixbuf_get_width(pixels);
  shot.height_ = gdk_pixbuf_get_height(pixels);
  return shot;
}

Rgb ScreenShot::at(int x, int y) const {
  if (!pixels_ || x < 0 || y < 0 || x >= width_ || y >= height_) return {};
  // Byte offset is y × rowstride + x × channels. With a rowstride of 4000 and 4 channels, (10,2)
  // starts at byte 8040; any alpha byte is ignored.
  const guchar* row = gdk_pixbuf_read_pixels(pixels_.get()) + y * gdk_pixbuf_get_rowstride(pixels_.get());
  const guchar* pixel = row + x * gdk_pixbuf_get_n_channels(pixels_.get());
  return {pixel[0], pixel[1], pixel[2]};
}

bool ScreenShot::savePng(const std::string& file) const {
  // The && makes an empty shot return false without attempting a save.
  return pixels_ && gdk_pixbuf_save(pixels_.get(), file.c_str(), "png", nullptr, nullptr);
}

double ScreenShot::columnsWith(const Rect& area, Rgb colour, Rgb background) const {
  // Returns 0 for a zero or negative width, before the division below.
  if (area.width <= 0) return 0;
  int hit = 0;
  for (int x = area.x; x < area.x + area.width; ++x) {
    for (int y = area.y; y < area.y + area.height; ++y) {
      if (onLine(at(x, y), colour, background)) {
        ++hit;
        // A column counts once, however many of its pixels match. A width of 200 with 190 columns
        // hit gives 0.95.
        break;
      }
    }
  }
  return static_cast<double>(hit) / area.width;
}

int ScreenShot::countOf(const Rect& area, Rgb colour) const {
  int count = 0;
  for (int y = area.y; y < area.y + area.height; ++y) {
    for (int x = area.x; x < area.x + area.width; ++x) {
      // Pixels past the picture's edge read as black, so counting black over such an area includes
      // them.
      if (distance(at(x, y), colour) <= kTolerance) ++count;
    }
  }
  return count;
}

Rect ScreenShot::paintedBounds(const Rect& area, Rgb background) const {
  // Starts as an inverted box, so the first painted pixel sets all four edges.
  int left = area.x + area.width, top = area.y + area.height, right = area.x - 1, bottom = area.y - 1;
  for (int y = area.y; y < area.y + area.height; ++y) {
    for (int x = area.x; x < area.x + area.width; ++x) {
      if (distance(at(x, y), background) <= kTolerance) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  // Nothing painted gives a zero-sized rectangle at the area's origin.
  if (right < left) return {area.x, area.y, 0, 0};
  // Edges are inclusive: left 10 and right 19 give a width of 10.
  return {left, top, right - left + 1, bottom - top + 1};
}

double ScreenShot::paintedShare(const Rect& area, Rgb background) const {
  int painted = 0, samples = 0;
  // Samples every fourth pixel from the area's corner. A 10×10 area gives offsets 0, 4 and 8 each
  // way, which is 9 samples.
  for (int y = area.y; y < area.y + area.height; y += kSampleStep) {
    for (int x = area.x; x < area.x + area.width; x += kSampleStep) {
      ++samples;
      if (distance(at(x, y), background) > kTolerance) ++painted;
    }
  }
  // An empty area has no samples and returns 0 rather than dividing by zero.
  return samples == 0 ? 0 : static_cast<double>(painted) / samples;
}

}  // namespace quelmo::testing
