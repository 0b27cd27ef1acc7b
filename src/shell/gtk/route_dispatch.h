// What the window does with a routed request, whichever way it came: as a
// request on the private scheme or as a message through the page's own
// process. Each transport only says how it answers; every route is served
// here, once for both.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "open_file.h"
#include "router.h"
#include "shell.h"

namespace quelmo::gtk {

struct RouteHost {
  const AssetTable* assets = nullptr;
  // What the page has had listed; held by the commands still running too.
  std::shared_ptr<ListedFolders> listedFolders = std::make_shared<ListedFolders>();
  FolderChooser chooseFolder;
  SaveChooser chooseSaveFile;
  WebKitWebView* view = nullptr;  // the only web view whose page may call the bridge
  // The movies the page has open; each is dropped, and its part file with
  // it, when finished, cancelled or left behind with the window.
  std::shared_ptr<MovieSessions> movies = std::make_shared<MovieSessions>();
  // The folder of the last file saved in this window, where the next save starts.
  std::shared_ptr<std::optional<std::string>> lastSaveFolder = std::make_shared<std::optional<std::string>>();
};

// True while `view` is the host's own view and shows the document: the one
// sender whose bridge calls are answered.
bool showsOwnDocument(WebKitWebView* view, const RouteHost& host);

// How one transport answers a request, on the main thread, once.
struct Answering {
  std::function<void(Response)> respond;
  // Set by a transport whose reader opens no file itself: read_file then
  // hands over the opened file instead of its bytes.
  std::function<void(const OpenFile&)> handOverFile;
};

// Answers at once, or starts the command, the folder dialog or the save
// whose end answers. Commands and writes run on worker threads.
void dispatchRoute(Route route, const RouteHost& host, Answering answering);

}  // namespace quelmo::gtk
