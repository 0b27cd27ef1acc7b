// The anchor of the start-up figure: the least a WebKitGTK program does to
// show a page, a window holding a web view that shows a green button on the
// viewer's background. start-bench times it as it times the viewer.
#include <webkit2/webkit2.h>

namespace {

constexpr char kPage[] =
    "<!DOCTYPE html><html><body style='margin:0;background:#0a0a0a'>"
    "<div style='margin:200px auto;width:240px;height:44px;background:#81C784;border-radius:8px'></div>"
    "</body></html>";

void quit(GtkWidget*, gpointer) { gtk_main_quit(); }

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  g_signal_connect(window, "destroy", G_CALLBACK(quit), nullptr);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
