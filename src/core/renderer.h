// Whether the machine's OpenGL renderer draws on the processor rather than
// on a graphics card, from the renderer's name as OpenGL gives it.
#pragma once

#include <string_view>

namespace quelmo {

// Mesa's llvmpipe, softpipe and swrast, and Google's SwiftShader.
bool isSoftwareRenderer(std::string_view renderer);

}  // namespace quelmo
