// The private scheme on WebKitGTK: serves the document and carries bridge
// calls to the core router, commands to worker threads, dialogs to the chooser.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>

#include "shell.h"

namespace quelmo::gtk {

struct SchemeHost {
  const AssetTable* assets = nullptr;
  FolderChooser chooseFolder;
  SaveChooser chooseSaveFile;
  WebKitWebView* view = nullptr;  // the only web view whose page may call the bridge
};

// True while `view` is the host's own view and shows the document: the one
// sender whose bridge calls are answered.
bool showsOwnDocument(WebKitWebView* view, const SchemeHost& host);

// Asks where with the save chooser, writes there on a worker thread, and
// answers with saveResponse; whichever way the call came.
void startSave(const SchemeHost& host, SaveRequest request, std::function<void(Response)> answer);

// `host` must outlive `context`.
void registerDocumentScheme(WebKitWebContext* context, SchemeHost* host);

}  // namespace quelmo::gtk
