// The window `main` and its web view on GTK 3 + WebKitGTK.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "shell.h"

namespace quelmo::gtk {

struct MainWindow;
struct MainWindowDeleter {
  void operator()(MainWindow* window) const;
};
using MainWindowPtr = std::unique_ptr<MainWindow, MainWindowDeleter>;

// Creates, shows and starts loading the window; the caller runs the loop.
Result<MainWindowPtr> createMainWindow(const ShellOptions& options);

GtkWindow* windowOf(const MainWindow& window);
WebKitWebView* webViewOf(const MainWindow& window);
// True until the user (or the program) has closed the window.
bool isOpen(const MainWindow& window);

}  // namespace quelmo::gtk
