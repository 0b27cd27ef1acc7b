#include "main_window.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "child_processes.h"
#include "embedded.h"
#include "folder_dialog.h"
#include "gl_renderer.h"
#include "gobject_ptr.h"
#include "identity.h"
#include "main_frame_guard.h"
#include "offline_filter.h"
#include "page_channel_view.h"
#include "renderer.h"
#include "page_recovery.h"
#include "route_dispatch.h"
#include "scheme_handler.h"
#include "webkit_ptr.h"

namespace quelmo::gtk {

struct MainWindow {
  RouteHost routes;
  GObjectPtr<WebKitWebContext> context;
  GtkWidget* window = nullptr;  // owned by GTK until destroyed
  WebKitWebView* view = nullptr;
};

namespace {

// Windows not yet deleted, each with its own web context and helpers.
int liveWindows = 0;

std::string profileFolder(const char* base) {
  GCharPtr path(g_build_filename(base, std::string(kIdentifier).c_str(), nullptr));
  return path.get();
}

// The page's storage persists between runs in the application's own profile.
// The page's process runs sandboxed: it never opens a path itself, files
// reach it as descriptors that the host opened.
GObjectPtr<WebKitWebContext> createPersistentContext(const std::string& extensionFolder) {
  const std::string data = profileFolder(g_get_user_data_dir());
  const std::string cache = profileFolder(g_get_user_cache_dir());
  auto manager = adopt(webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                       "base-cache-directory", cache.c_str(),
                                                       nullptr));
  auto context = adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
  if (!context) return context;
  webkit_web_context_set_sandbox_enabled(context.get(), TRUE);
  if (!extensionFolder.empty()) {
    webkit_web_context_set_web_extensions_directory(context.get(), extensionFolder.c_str());
  }
  return context;
}

// The bridge script inside a block that hands it the launch folder: a JSON
// literal, ASCII only, so that no path can end the literal or the script.
std::string bridgeSource(const std::optional<std::string>& launchFolder) {
  const auto folder = launchFolder ? nlohmann::json(*launchFolder) : nlohmann::json(nullptr);
  const std::string literal = folder.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  return "{ const launchFolder = " + literal + ";\n" + std::string(kBridgeScript.text()) + "\n}\n";
}

GObjectPtr<WebKitUserContentManager> createBridgeContent(const std::optional<std::string>& launchFolder) {
  auto content = adopt(webkit_user_content_manager_new());
  const std::string pages = std::string(kDocumentOrigin) + "/*";
  const char* allowList[] = {pages.c_str(), nullptr};
  const std::string source = bridgeSource(launchFolder);
  const UserScriptPtr script(webkit_user_script_new(
      source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowList, nullptr));
  webkit_user_content_manager_add_script(content.get(), script.get());
  return content;
}

// Only the embedded document is shown; links elsewhere and new windows are refused.
gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                      gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri != nullptr && isAllowedNavigation(uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Without a graphics card, WebKit's compositing draws every layer with
// OpenGL on the processor, and on X11 the window then shows stale pictures:
// a trace missing from its plot, a sky image painted in part. Painting
// without it is also the quicker there. A graphics card keeps compositing.
WebKitHardwareAccelerationPolicy accelerationPolicy() {
  const auto& renderer = glRendererName();
  return !renderer || isSoftwareRenderer(*renderer) ? WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER
                                                    : WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
}

GtkWidget* createWebView(WebKitWebContext* context, const std::optional<std::string>& launchFolder) {
  auto content = createBridgeContent(launchFolder);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content.get(), nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_webgl(settings, TRUE);
  webkit_settings_set_hardware_acceleration_policy(settings, accelerationPolicy());
  const auto& colour = kMainWindow.background;
  const GdkRGBA background{colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0,
                           colour.alpha / 255.0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &background);
  g_signal_connect(view, "decide-policy", G_CALLBACK(decidePolicy), nullptr);
  keepDocumentInMainFrame(WEBKIT_WEB_VIEW(view));
  reloadWhenPageStops(WEBKIT_WEB_VIEW(view));
  return view;
}

void applyStyle(GtkWidget* widget, const char* css) {
  auto provider = adopt(gtk_css_provider_new());
  gtk_css_provider_load_from_data(provider.get(), css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget),
                                 GTK_STYLE_PROVIDER(provider.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void paintWindowBackground(GtkWidget* window) {
  const auto& colour = kMainWindow.background;
  GCharPtr css(g_strdup_printf("window { background-color: rgb(%d, %d, %d); }", colour.red,
                               colour.green, colour.blue));
  applyStyle(window, css.get());
}

// Without its network block the page is never loaded: the window says why
// in its place, and the web view goes with nothing in it.
void showInPlaceOfPage(GtkWidget* window, const std::string& reason) {
  GtkWidget* view = gtk_bin_get_child(GTK_BIN(window));
  if (view != nullptr) gtk_container_remove(GTK_CONTAINER(window), view);
  GtkWidget* label = gtk_label_new(reason.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_selectable(GTK_LABEL(label), TRUE);
  applyStyle(label, "label { color: #e6e6e6; padding: 24px; }");
  gtk_container_add(GTK_CONTAINER(window), label);
  gtk_widget_show(label);
}

// A missing or broken icon leaves the window without its own icon.
void setWindowIcon(GtkWindow* window) {
  auto loader = adopt(gdk_pixbuf_loader_new());
  const bool loaded =
      gdk_pixbuf_loader_write(loader.get(), kWindowIcon.data, kWindowIcon.size, nullptr) &&
      gdk_pixbuf_loader_close(loader.get(), nullptr);
  GdkPixbuf* icon = loaded ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  if (icon != nullptr) gtk_window_set_icon(window, icon);
}

GtkWidget* createWindow() {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  const std::string title(kMainWindow.title);
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), kMainWindow.width, kMainWindow.height);
  gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
  gtk_widget_set_name(window, std::string(kMainWindow.label).c_str());
  paintWindowBackground(window);
  setWindowIcon(GTK_WINDOW(window));
  return window;
}

void forgetDestroyedView(GtkWidget*, gpointer windowPointer) {
  auto* main = static_cast<MainWindow*>(windowPointer);
  main->view = nullptr;
  main->routes.view = nullptr;
}

// A page loaded anew (reloaded, or recovered after its process was killed)
// holds no movie: those the page before left open go, and their part files
// with them.
void dropMoviesOfThePageBefore(WebKitWebView*, WebKitLoadEvent event, gpointer windowPointer) {
  if (event == WEBKIT_LOAD_STARTED) static_cast<MainWindow*>(windowPointer)->routes.movies->clear();
}

void forgetDestroyedWindow(GtkWidget*, gpointer windowPointer) {
  auto* main = static_cast<MainWindow*>(windowPointer);
  main->window = nullptr;
  main->view = nullptr;
  main->routes.view = nullptr;
}

}  // namespace

void MainWindowDeleter::operator()(MainWindow* main) const {
  if (main->window != nullptr) {
    g_signal_handlers_disconnect_by_data(main->window, main);
    gtk_widget_destroy(main->window);
  }
  std::unique_ptr<MainWindow> owned(main);
  owned.reset();  // lets the web context go, and its helpers with it
  // Once the last window is gone nothing of the web view may go on: its
  // helpers still write into the profile until they have ended. (While
  // another window is open, its own helpers would never end.)
  if (--liveWindows == 0) awaitWebProcesses();
}

Result<MainWindowPtr> createMainWindow(const WindowOptions& options) {
  MainWindowPtr main(std::make_unique<MainWindow>().release());
  ++liveWindows;
  main->context = createPersistentContext(options.pageExtensionFolder);
  if (!main->context) return Failure{"the web view's context could not be created"};
  main->routes.assets = options.assets;
  main->window = createWindow();
  GtkWidget* view = createWebView(main->context.get(), options.launchFolder);
  main->view = WEBKIT_WEB_VIEW(view);
  main->routes.view = main->view;
  main->routes.chooseFolder = options.chooseFolder;
  if (!main->routes.chooseFolder) {
    GtkWindow* parent = GTK_WINDOW(main->window);
    main->routes.chooseFolder = [parent](const DialogOptions& dialog, FolderChoice done) {
      showNativeFolderChooser(parent, dialog, std::move(done));
    };
  }
  main->routes.chooseSaveFile = options.chooseSaveFile;
  if (!main->routes.chooseSaveFile) {
    GtkWindow* parent = GTK_WINDOW(main->window);
    main->routes.chooseSaveFile = [parent](const SaveDialogOptions& dialog, FolderChoice done) {
      showNativeSaveChooser(parent, dialog, std::move(done));
    };
  }
  registerDocumentScheme(main->context.get(), &main->routes);
  answerPageChannel(main->view, &main->routes);
  // The minimum is the inner size: it holds for the web view, not the frame.
  gtk_widget_set_size_request(view, kMainWindow.minWidth, kMainWindow.minHeight);
  gtk_container_add(GTK_CONTAINER(main->window), view);
  g_signal_connect(main->window, "destroy", G_CALLBACK(forgetDestroyedWindow), main.get());
  g_signal_connect(view, "destroy", G_CALLBACK(forgetDestroyedView), main.get());
  g_signal_connect(view, "load-changed", G_CALLBACK(dropMoviesOfThePageBefore), main.get());
  gtk_widget_show_all(main->window);
  gtk_window_present(GTK_WINDOW(main->window));
  GtkWidget* window = main->window;
  loadBehindOfflineFilter(main->view, std::string(kDocumentUrl).c_str(),
                          [window](const std::string& reason) { showInPlaceOfPage(window, reason); });
  return main;
}

GtkWindow* windowOf(const MainWindow& main) { return GTK_WINDOW(main.window); }
WebKitWebView* webViewOf(const MainWindow& main) { return main.view; }

}  // namespace quelmo::gtk
