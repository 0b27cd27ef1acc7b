/*
 * Turns WebKit's asynchronous page loads and script calls into blocking calls for tests by turning
 * the main loop until a callback updates state kept on the caller's stack. waitForLoad hooks the
 * load signals to a local LoadState, and runInPage hands a local PendingScript to the script
 * callback. PageDriver::open creates the window and waits for its first load; reload and run reuse
 * the same helpers.
 */
#include "page_driver.h"

#include "gtk/gobject_ptr.h"

namespace quelmo::testing {
namespace {

enum class LoadState { Loading, Finished, Failed };

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer state) {
  if (event == WEBKIT_LOAD_FINISHED) {
    auto* load = static_cast<LoadState*>(state);
    // Only a load still in progress becomes Finished, so a Failed state set earlier stays.
    if (*load == LoadState::Loading) *load = LoadState::Finished;
  }
}

gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer state) {
  *static_cast<LoadState*>(state) = LoadState::Failed;
  // FALSE lets other handlers of load-failed run as well.
  return FALSE;
}

struct PendingScript {
  bool finished = false;
  ScriptOutcome outcome;
};

void onScriptFinished(GObject* view, GAsyncResult* result, gpointer pendingPointer) {
  auto* pending = static_cast<PendingScript*>(pendingPointer);
  GError* rawError = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                          result, &rawError);
  if (value == nullptr) {
    gtk::GErrorPtr error(rawError);
    pending->outcome = {false, {}, error ? error->message : "script failed"};
  } else {
    auto owned = gtk::adopt(value);
    // A script that returns nothing yields undefined, which is reported as the JSON "null".
    gtk::GCharPtr json(jsc_value_is_undefined(value) ? g_strdup("null")
                                                     : jsc_value_to_json(value, 0));
    pending->outcome = {true, json ? json.get() : "null", {}};
  }
  // Set last, so the waiting loop never sees a half-filled outcome.
  pending->finished = true;
}

}  // namespace

Result<Closed> waitForLoad(WebKitWebView* view) {
  LoadState state = LoadState::Loading;
  const gulong changed = g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), &state);
  const gulong failed = g_signal_connect(view, "load-failed", G_CALLBACK(onLoadFailed), &state);
  spinUntil([&] { return state != LoadState::Loading; });
  // The handlers point at a local variable, so they must be gone before this function returns.
  g_signal_handler_disconnect(view, changed);
  g_signal_handler_disconnect(view, failed);
  if (state == LoadState::Failed) return Failure{"the document did not load"};
  return Closed{};
}

ScriptOutcome runInPage(WebKitWebView* view, const std::string& body) {
  PendingScript pending;
  // The length -1 means the body is read up to its terminating nul.
  webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr,
                                                 nullptr, nullptr, onScriptFinished, &pending);
  spinUntil([&] { return pending.finished; });
  return pending.outcome;
}

Result<PageDriver> PageDriver::open(const gtk::WindowOptions& options) {
  auto window = gtk::createMainWindow(options);
  if (!window.ok()) return Failure{window.error()};
  auto loaded = waitForLoad(gtk::webViewOf(*window.value()));
  if (!loaded.ok()) return Failure{loaded.error()};
  return PageDriver(std::move(window.value()));
}

Result<Closed> PageDriver::reload() {
  webkit_web_view_reload(view());
  return waitForLoad(view());
}

ScriptOutcome PageDriver::run(const std::string& body) { return runInPage(view(), body); }

}  // namespace quelmo::testing
