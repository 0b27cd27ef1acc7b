// Nothing is loaded from the network: a content filter blocks every load
// outside the document's own scheme, blobs and data, whatever a script of
// the page might ask for.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace quelmo::gtk {

// Told, instead of a load, why the document was not loaded.
using FilterUnavailable = std::function<void(const std::string& reason)>;

// Compiles the filter, adds it to the view's content, then loads `uri` into
// the view. The filter is stored in the profile's cache, or, where that
// cannot be written, in a private folder of its own; when neither holds it,
// nothing is loaded and `unavailable` is told why.
void loadBehindOfflineFilter(WebKitWebView* view, const char* uri, FilterUnavailable unavailable);

}  // namespace quelmo::gtk
