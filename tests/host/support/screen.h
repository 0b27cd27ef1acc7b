// The window as the display shows it: pixels read back from the X server's
// root window, after WebKit and GTK have composited them, and not the page's
// own idea of what it drew. Or a picture of it that the page saved.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <string>

#include "gtk/gobject_ptr.h"

namespace quelmo::testing {

// A rectangle of the web view, in its pixels.
struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

struct Rgb {
  int r = 0, g = 0, b = 0;
};

class ScreenShot {
 public:
  // What the display shows of `view` now.
  static ScreenShot ofView(GtkWidget* view);
  // The whole display.
  static ScreenShot ofDisplay();
  // A PNG file, read with the toolkit's own image loader; empty when it
  // cannot be read.
  static ScreenShot ofFile(const std::string& file);

  bool empty() const { return !pixels_; }
  int width() const { return width_; }
  int height() const { return height_; }
  Rgb at(int x, int y) const;
  bool savePng(const std::string& file) const;

  // The share of the columns of `area` that hold at least one pixel of a
  // line of `colour` drawn over `background`, anti-aliased: a line drawn
  // across the area crosses nearly all of them.
  double columnsWith(const Rect& area, Rgb colour, Rgb background) const;
  // How many pixels of `area` hold `colour`, within the same tolerance.
  int countOf(const Rect& area, Rgb colour) const;
  // The smallest rectangle that holds every pixel of `area` brighter than
  // `background` by more than a little.
  Rect paintedBounds(const Rect& area, Rgb background) const;
  // The share of the pixels of `area` on a coarse grid that differ from
  // `background` by more than a little.
  double paintedShare(const Rect& area, Rgb background) const;

 private:
  static ScreenShot ofArea(GdkDisplay* display, int x, int y, int width, int height);
  // Takes over `pixels`; empty when there are none.
  static ScreenShot holding(GdkPixbuf* pixels);

  gtk::GObjectPtr<GdkPixbuf> pixels_;
  int width_ = 0, height_ = 0;
};

}  // namespace quelmo::testing
