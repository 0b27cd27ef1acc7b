// A page whose web process has died (a crash, the system's out-of-memory
// killer) is loaded again, and told why, instead of leaving the window on
// its last picture with nothing behind it.
#pragma once

#include <webkit2/webkit2.h>

namespace quelmo::gtk {

// Reloads the document in `view` whenever its web process ends; the page
// finds the reason's key in its address's query ("stopped").
void reloadWhenPageStops(WebKitWebView* view);

}  // namespace quelmo::gtk
