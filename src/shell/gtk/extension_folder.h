// The folder of the installed program's web extension, which carries bridge
// calls and file bytes through the page's own process: next to the
// executable (a build tree) or in the program's library folder (an
// installation). Empty when neither holds it.
#pragma once

#include <string>

namespace quelmo::gtk {

std::string installedPageExtensionFolder();

}  // namespace quelmo::gtk
