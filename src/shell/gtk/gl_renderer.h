// The name of the OpenGL renderer that the web view will draw with.
#pragma once

#include <optional>
#include <string>

namespace quelmo::gtk {

// Asked once per process, before the first web view exists; none when no
// OpenGL context can be made at all.
const std::optional<std::string>& glRendererName();

}  // namespace quelmo::gtk
