/*
 * Lowercases the renderer's name and looks for each known software renderer's name anywhere within
 * it, so "SwiftShader Device", or a name with more detail after "llvmpipe", counts.
 */
#include "renderer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace quelmo {

bool isSoftwareRenderer(std::string_view renderer) {
  static constexpr std::array<std::string_view, 5> kSoftware = {"llvmpipe", "softpipe", "swrast",
                                                                 "software rasterizer", "swiftshader"};
  std::string lower(renderer);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::any_of(kSoftware.begin(), kSoftware.end(),
                     [&](std::string_view name) { return lower.find(name) != std::string::npos; });
}

}  // namespace quelmo
