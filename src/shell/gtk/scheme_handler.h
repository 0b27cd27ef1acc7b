// The private scheme on WebKitGTK: serves the document and carries bridge
// calls to the core router; the window serves their routes (route_dispatch).
#pragma once

#include <webkit2/webkit2.h>

namespace quelmo::gtk {

struct RouteHost;

// `host` must outlive `context`.
void registerDocumentScheme(WebKitWebContext* context, RouteHost* host);

}  // namespace quelmo::gtk
