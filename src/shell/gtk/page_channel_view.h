// The view's end of the page channel: answers the bridge calls that the
// page's process sends as messages. They are routed and served as on the
// private scheme; read_file answers with the opened file, whose bytes the
// page's process reads itself.
#pragma once

#include <webkit2/webkit2.h>

#include "route_dispatch.h"

namespace quelmo::gtk {

// `host` must outlive `view`.
void answerPageChannel(WebKitWebView* view, const RouteHost* host);

}  // namespace quelmo::gtk
