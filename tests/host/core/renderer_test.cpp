// Which OpenGL renderers draw on the processor.
#include <gtest/gtest.h>

#include "renderer.h"

namespace quelmo {
namespace {

TEST(SoftwareRenderer, IsToldFromAGraphicsCardByItsName) {
  const struct {
    const char* renderer;
    bool software;
  } cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Mesa X11 swrast", true},
      {"Software Rasterizer", true},
      {"Google SwiftShader", true},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", false},
      {"NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2", false},
      {"", false},
  };
  // Software renderers are told apart by their name text alone, whatever words surround the
  // telling part. An empty name is expected to count as a graphics card, not as software.
  for (const auto& c : cases) EXPECT_EQ(isSoftwareRenderer(c.renderer), c.software) << c.renderer;
}

}  // namespace
}  // namespace quelmo
