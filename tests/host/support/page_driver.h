// Drives the real window from a test or benchmark: opens it, waits for the
// page, and runs scripts in the page as the user's actions would.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "gtk/main_window.h"

namespace quelmo::testing {

struct ScriptOutcome {
  bool ok = false;
  std::string json;   // the value as JSON when ok
  std::string error;  // the exception's message otherwise
};

// Runs `body` as the body of an async function in the page of `view` and
// waits for its result.
ScriptOutcome runInPage(WebKitWebView* view, const std::string& body);
// Waits for the end of the load that has just been started in `view`.
Result<Closed> waitForLoad(WebKitWebView* view);

class PageDriver {
 public:
  // Opens the window and waits until the document has loaded.
  static Result<PageDriver> open(const gtk::WindowOptions& options);

  // Runs `body` as the body of an async function in the page and waits for
  // its result, e.g. "return await hostBridge.core.invoke('read_dir', {path})".
  ScriptOutcome run(const std::string& body);

  // Reloads the document and waits until it has loaded again.
  Result<Closed> reload();

  WebKitWebView* view() const { return gtk::webViewOf(*window_); }
  GtkWindow* window() const { return gtk::windowOf(*window_); }

 private:
  explicit PageDriver(gtk::MainWindowPtr window) : window_(std::move(window)) {}
  gtk::MainWindowPtr window_;
};

// Turns the main loop until `done` holds: tests wait on events, not time.
template <class Predicate>
void spinUntil(Predicate done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

}  // namespace quelmo::testing
