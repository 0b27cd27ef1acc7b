// Nothing is loaded from the network: a content filter blocks every load
// outside the document's own scheme, blobs and data, whatever a script of
// the page might ask for.
#pragma once

#include <webkit2/webkit2.h>

namespace quelmo::gtk {

// Compiles the filter, adds it to the view's content, then loads `uri` into
// the view. The load goes ahead even if the filter cannot be compiled.
void loadBehindOfflineFilter(WebKitWebView* view, const char* uri);

}  // namespace quelmo::gtk
