#include "offline_filter.h"

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "gobject_ptr.h"
#include "identity.h"
#include "webkit_ptr.h"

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
  FilterUnavailable unavailable;
  // The private folder the filter is being compiled into, once the
  // profile's store has failed; empty before.
  std::string privateFolder;
  PendingLoad(WebKitWebView* target, const char* address, FilterUnavailable told)
      : uri(address), unavailable(std::move(told)) {
    g_weak_ref_init(&view, target);
  }
  ~PendingLoad() {
    g_weak_ref_clear(&view);
    // The compiled filter stays open in the web view once added, so its
    // file is not needed after this.
    std::error_code ignored;
    if (!privateFolder.empty()) std::filesystem::remove_all(privateFolder, ignored);
  }
};

void saveInto(const std::string& folder, std::unique_ptr<PendingLoad> pending);

// A folder only this user can reach, made anew for this window.
std::string makePrivateFolder(std::string& failure) {
  GError* rawError = nullptr;
  GCharPtr folder(g_dir_make_tmp("quelmo-viewer-filter-XXXXXX", &rawError));
  if (folder) return folder.get();
  GErrorPtr error(rawError);
  failure = error->message;
  return {};
}

void tellUnavailable(const PendingLoad& pending, const std::string& failure) {
  pending.unavailable("The viewer was not loaded: the filter that keeps its page off the network "
                      "could not be stored (" + failure + ").");
}

void onFilterSaved(GObject* store, GAsyncResult* result, gpointer pendingPointer) {
  auto pending = takeBack<PendingLoad>(pendingPointer);
  GError* rawError = nullptr;
  const ContentFilterPtr filter(webkit_user_content_filter_store_save_finish(
      WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &rawError));
  GErrorPtr error(rawError);
  auto view = adopt(static_cast<WebKitWebView*>(g_weak_ref_get(&pending->view)));
  if (!view) return;  // the window closed meanwhile
  if (!filter) {
    const std::string failure = error ? error->message : "unknown error";
    if (!pending->privateFolder.empty()) return tellUnavailable(*pending, failure);
    // The profile's cache cannot take it (another user's folder, a file in
    // its place): the page never goes without the filter, so it is
    // compiled where only this program writes.
    std::string folderFailure;
    pending->privateFolder = makePrivateFolder(folderFailure);
    if (pending->privateFolder.empty()) return tellUnavailable(*pending, failure + "; " + folderFailure);
    const std::string folder = pending->privateFolder;
    return saveInto(folder, std::move(pending));
  }
  webkit_user_content_manager_add_filter(webkit_web_view_get_user_content_manager(view.get()),
                                         filter.get());
  webkit_web_view_load_uri(view.get(), pending->uri.c_str());
}

void saveInto(const std::string& folder, std::unique_ptr<PendingLoad> pending) {
  auto store = adopt(webkit_user_content_filter_store_new(folder.c_str()));
  GBytesPtr rules(g_bytes_new_static(kFilterRules, sizeof kFilterRules - 1));
  webkit_user_content_filter_store_save(store.get(), kFilterName, rules.get(), nullptr,
                                        onFilterSaved, handOver(std::move(pending)));
}

}  // namespace

void loadBehindOfflineFilter(WebKitWebView* view, const char* uri, FilterUnavailable unavailable) {
  GCharPtr storage(g_build_filename(g_get_user_cache_dir(), std::string(kIdentifier).c_str(),
                                    "content-filters", nullptr));
  saveInto(storage.get(), std::make_unique<PendingLoad>(view, uri, std::move(unavailable)));
}

}  // namespace quelmo::gtk
