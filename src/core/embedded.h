// Blobs built into the program at build time (see tools/embed_assets.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quelmo {

struct Blob {
  const std::uint8_t* data;
  std::size_t size;
  std::string_view text() const { return {reinterpret_cast<const char*>(data), size}; }
};

extern const Blob kBridgeScript;  // src/shell/bridge.js
extern const Blob kWindowIcon;    // icons/icon-128.png

}  // namespace quelmo
