/*
 * Connects a handler to the view's web-process-terminated signal; the handler loads the document's
 * address again, with the end's reason as a short key in the "stopped" query, such as
 * ?stopped=memory.
 */
#include "page_recovery.h"

#include <string>

#include "document_origin.h"

namespace quelmo::gtk {
namespace {

const char* reasonKey(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "memory";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "ended";
    case WEBKIT_WEB_PROCESS_CRASHED:
      break;
  }
  // Crashes, and any value this switch does not name, give the key "crashed".
  return "crashed";
}

void onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  const std::string address = std::string(kDocumentUrl) + "?stopped=" + reasonKey(reason);
  webkit_web_view_load_uri(view, address.c_str());
}

}  // namespace

void reloadWhenPageStops(WebKitWebView* view) {
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), nullptr);
}

}  // namespace quelmo::gtk
