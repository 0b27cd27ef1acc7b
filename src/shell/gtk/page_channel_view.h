// The view's end of the page channel: answers the bridge calls that the
// page's process sends as messages. The same router decides as for the
// private scheme; read_file answers with the opened file, whose bytes the
// page's process reads itself.
#pragma once

#include <webkit2/webkit2.h>

#include "scheme_handler.h"

namespace quelmo::gtk {

// `host` must outlive `view`.
void answerPageChannel(WebKitWebView* view, const SchemeHost* host);

}  // namespace quelmo::gtk
