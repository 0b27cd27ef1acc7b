#include "offline_filter.h"

#include <memory>
#include <string>

#include "gobject_ptr.h"
#include "identity.h"

namespace quelmo::gtk {
namespace {

constexpr char kFilterName[] = "offline";
// Content-blocker rules: the schemes a page could reach the network or the
// disk with. The document's own scheme, blob: and data: stay open.
constexpr char kFilterRules[] = R"([
  {"trigger": {"url-filter": "^https?:"}, "action": {"type": "block"}},
  {"trigger": {"url-filter": "^wss?:"}, "action": {"type": "block"}},
  {"trigger": {"url-filter": "^ftp:"}, "action": {"type": "block"}},
  {"trigger": {"url-filter": "^file:"}, "action": {"type": "block"}}
])";

struct PendingLoad {
  GWeakRef view;
  std::string uri;
  PendingLoad(WebKitWebView* target, const char* address) : uri(address) {
    g_weak_ref_init(&view, target);
  }
  ~PendingLoad() { g_weak_ref_clear(&view); }
};

void onFilterSaved(GObject* store, GAsyncResult* result, gpointer pendingPointer) {
  const auto pending = takeBack<PendingLoad>(pendingPointer);
  WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
      WEBKIT_USER_CONTENT_FILTER_STORE(store), result, nullptr);
  auto view = adopt(static_cast<WebKitWebView*>(g_weak_ref_get(&pending->view)));
  if (!view) {
    if (filter) webkit_user_content_filter_unref(filter);
    return;  // the window closed meanwhile
  }
  if (filter) {
    webkit_user_content_manager_add_filter(webkit_web_view_get_user_content_manager(view.get()),
                                           filter);
    webkit_user_content_filter_unref(filter);
  }
  webkit_web_view_load_uri(view.get(), pending->uri.c_str());
}

}  // namespace

void loadBehindOfflineFilter(WebKitWebView* view, const char* uri) {
  GCharPtr storage(g_build_filename(g_get_user_cache_dir(), std::string(kIdentifier).c_str(),
                                    "content-filters", nullptr));
  auto store = adopt(webkit_user_content_filter_store_new(storage.get()));
  GBytesPtr rules(g_bytes_new_static(kFilterRules, sizeof kFilterRules - 1));
  webkit_user_content_filter_store_save(store.get(), kFilterName, rules.get(), nullptr,
                                        onFilterSaved,
                                        handOver(std::make_unique<PendingLoad>(view, uri)));
}

}  // namespace quelmo::gtk
