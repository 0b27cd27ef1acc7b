// Opens the real window and prints what it shows once it has settled: the
// text put in the page's place, or "the document loaded". For tests that
// give the program an environment of its own.
#include <cstdio>
#include <string>

#include "page_driver.h"

namespace {

void noteLoaded(WebKitWebView*, WebKitLoadEvent event, gpointer loaded) {
  if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(loaded) = true;
}

}  // namespace

int main() {
  if (!gtk_init_check(nullptr, nullptr)) return 2;
  auto window = quelmo::gtk::createMainWindow({});
  if (!window.ok()) return 1;
  GtkWindow* shown = quelmo::gtk::windowOf(*window.value());
  bool loaded = false;
  g_signal_connect(quelmo::gtk::webViewOf(*window.value()), "load-changed", G_CALLBACK(noteLoaded), &loaded);
  const auto inPlaceOfPage = [&] { return GTK_IS_LABEL(gtk_bin_get_child(GTK_BIN(shown))); };
  quelmo::testing::spinUntil([&] { return loaded || inPlaceOfPage(); });
  std::printf("%s\n", loaded ? "the document loaded"
                             : gtk_label_get_text(GTK_LABEL(gtk_bin_get_child(GTK_BIN(shown)))));
  return 0;
}
