// The web view's own reference-counted types, owned as in gobject_ptr.h.
// A header apart: the web extension includes gobject_ptr.h, and WebKit's
// view headers cannot be included in the page's process.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>

#include "gobject_ptr.h"

namespace quelmo::gtk {

using UserScriptPtr = std::unique_ptr<WebKitUserScript, UnrefWith<webkit_user_script_unref>>;
using ContentFilterPtr = std::unique_ptr<WebKitUserContentFilter, UnrefWith<webkit_user_content_filter_unref>>;

}  // namespace quelmo::gtk
