// Application identity and the window table, fixed at build time.
#pragma once

#include <cstdint>
#include <string_view>

namespace quelmo {

inline constexpr std::string_view kProductName = "QUELMO Viewer";
inline constexpr std::string_view kVersion = "1.0.3";
inline constexpr std::string_view kIdentifier = "com.dravik.quelmoviewer";
inline constexpr std::string_view kDescription = "QUELMO Viewer Desktop Application";

struct Rgba {
  std::uint8_t red, green, blue, alpha;
};

struct WindowSettings {
  std::string_view label;
  std::string_view title;
  std::string_view document;
  int width, height;        // inner size at start, logical pixels
  int minWidth, minHeight;  // no maximum
  Rgba background;
};

inline constexpr WindowSettings kMainWindow{
    "main", "QUELMO Viewer", "index.html", 1440, 900, 960, 600, {13, 13, 13, 255}};

}  // namespace quelmo
