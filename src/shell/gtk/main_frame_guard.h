// Keeps the document in the window's main frame.
#pragma once

#include <webkit2/webkit2.h>

namespace quelmo::gtk {

// Watches the main frame of `view`: whatever other page it comes to show
// is replaced by the document, loaded anew.
void keepDocumentInMainFrame(WebKitWebView* view);

}  // namespace quelmo::gtk
