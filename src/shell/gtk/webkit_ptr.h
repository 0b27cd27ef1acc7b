// The web view's boxed types in the ownership pattern of gobject_ptr.h:
// user scripts and content filters are no GObjects and give their
// references back through functions of their own. A header apart, since
// the web extension includes gobject_ptr.h and WebKit's view headers
// cannot be included in the page's process.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>

namespace quelmo::gtk {

struct UserScriptUnref {
  void operator()(WebKitUserScript* script) const { webkit_user_script_unref(script); }
};
using UserScriptPtr = std::unique_ptr<WebKitUserScript, UserScriptUnref>;

struct ContentFilterUnref {
  void operator()(WebKitUserContentFilter* filter) const { webkit_user_content_filter_unref(filter); }
};
using ContentFilterPtr = std::unique_ptr<WebKitUserContentFilter, ContentFilterUnref>;

}  // namespace quelmo::gtk
