// The navigation policy refuses pages other than the document, but it cannot
// cover the main frame alone: WebKit does not say whether an about:
// navigation is the main frame's or a subframe's (subframes may show
// about:blank and about:srcdoc), and a javascript: URL asks no policy at all
// before its result replaces the document. So the main frame's documents are
// watched instead. Every load of the document commits before its document
// starts; a committed page that is not the document, or a document that
// starts without a commit of its own (a javascript: URL's result), is
// replaced by loading the document again. The page's state is lost with it;
// its storage is not.
#include "main_frame_guard.h"

#include <memory>
#include <string>

#include "gobject_ptr.h"
#include "router.h"
#include "webkit_ptr.h"

namespace quelmo::gtk {
namespace {

// A world of its own, which the page can neither see nor post to.
constexpr char kWorld[] = "quelmo-main-frame";
constexpr char kHandler[] = "documentStarted";
constexpr char kReportStart[] = "webkit.messageHandlers.documentStarted.postMessage(0);";

struct MainFrameDocuments {
  int committedNotStarted = 0;
};

MainFrameDocuments& documentsOf(WebKitWebView* view) {
  return *static_cast<MainFrameDocuments*>(g_object_get_data(G_OBJECT(view), kWorld));
}

void loadDocument(WebKitWebView* view) {
  webkit_web_view_load_uri(view, std::string(kDocumentUrl).c_str());
}

void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (uri != nullptr && isDocumentUri(uri)) {
    ++documentsOf(view).committedNotStarted;
  } else {
    loadDocument(view);
  }
}

void onDocumentStarted(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer viewPointer) {
  auto* view = static_cast<WebKitWebView*>(viewPointer);
  int& committed = documentsOf(view).committedNotStarted;
  if (committed > 0) {
    --committed;
  } else {
    loadDocument(view);
  }
}

void reportDocumentStarts(WebKitUserContentManager* content) {
  const std::string pages = std::string(kDocumentOrigin) + "/*";
  const char* allowList[] = {pages.c_str(), nullptr};
  const UserScriptPtr script(webkit_user_script_new_for_world(
      kReportStart, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      kWorld, allowList, nullptr));
  webkit_user_content_manager_add_script(content, script.get());
  webkit_user_content_manager_register_script_message_handler_in_world(content, kHandler, kWorld);
}

}  // namespace

void keepDocumentInMainFrame(WebKitWebView* view) {
  g_object_set_data_full(G_OBJECT(view), kWorld, handOver(std::make_unique<MainFrameDocuments>()),
                         destroyHandedOver<MainFrameDocuments>);
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  reportDocumentStarts(content);
  const std::string started = std::string("script-message-received::") + kHandler;
  g_signal_connect_object(content, started.c_str(), G_CALLBACK(onDocumentStarted), view,
                          G_CONNECT_DEFAULT);
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), nullptr);
}

}  // namespace quelmo::gtk
