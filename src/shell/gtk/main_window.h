// The window `main` and its web view on GTK 3 + WebKitGTK.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <utility>

#include "extension_folder.h"
#include "shell.h"

namespace quelmo::gtk {

// The seam's options, and what only WebKitGTK has: the web extension that
// carries bridge calls through the page's own process.
struct WindowOptions : ShellOptions {
  // Not explicit: the seam's options serve wherever these are asked for,
  // with the installed extension.
  WindowOptions(ShellOptions shell = {}) : ShellOptions(std::move(shell)) {}
  // Empty: no extension; every bridge call travels over the private scheme.
  std::string pageExtensionFolder = installedPageExtensionFolder();
};

struct MainWindow;
struct MainWindowDeleter {
  void operator()(MainWindow* window) const;
};
using MainWindowPtr = std::unique_ptr<MainWindow, MainWindowDeleter>;

// Creates, shows and starts loading the window; the caller runs the loop.
Result<MainWindowPtr> createMainWindow(const WindowOptions& options);

GtkWindow* windowOf(const MainWindow& window);
WebKitWebView* webViewOf(const MainWindow& window);

}  // namespace quelmo::gtk
