// runApplication on GTK 3 + WebKitGTK.
#include <gtk/gtk.h>

#include <string>

#include "identity.h"
#include "main_window.h"
#include "settings_store.h"
#include "shell.h"

namespace quelmo {

Result<Closed> runApplication(const ShellOptions& options) {
  // The desktop matches the window to its entry by this name (WM_CLASS).
  g_set_prgname(std::string(kIdentifier).c_str());
  g_set_application_name(std::string(kProductName).c_str());
  gtk::chooseSettingsStore();
  // No arguments of our own: GTK sees an empty command line.
  if (!gtk_init_check(nullptr, nullptr)) return Failure{"the display could not be opened"};
  auto window = gtk::createMainWindow(options);
  if (!window.ok()) return Failure{window.error()};
  g_signal_connect(gtk::windowOf(*window.value()), "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_main();
  return Closed{};
}

}  // namespace quelmo
