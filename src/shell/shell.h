// The platform seam: what every platform shell offers to the program's
// entry point and to its tests. Implemented once per platform.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "assets.h"
#include "result.h"
#include "router.h"

namespace quelmo {

using FolderChoice = std::function<void(std::optional<std::string> chosenPath)>;
// Shows a folder chooser and calls back once with the choice (nullopt: cancelled).
using FolderChooser = std::function<void(const DialogOptions& options, FolderChoice done)>;

struct SaveDialogOptions {
  std::string title;
  std::string suggestedName;  // the name the dialog offers, in its current folder
  // Where the dialog opens: the first of these that is a folder, else the home folder.
  std::vector<std::string> startFolders;
};
// Shows a save chooser and calls back once with the path to write (nullopt: cancelled).
using SaveChooser = std::function<void(const SaveDialogOptions& options, FolderChoice done)>;

struct ShellOptions {
  const AssetTable* assets = &embeddedAssets();
  FolderChooser chooseFolder;  // empty: the platform's native chooser
  SaveChooser chooseSaveFile;  // empty: the platform's native save chooser
  // The session folder given on the command line, absolute: the page finds
  // it as hostBridge.launchFolder (null when none).
  std::optional<std::string> launchFolder;
};

struct Closed {};

// Builds the window `main`, loads the document and runs the event loop until
// the window is closed. Fails when the shell cannot be built or run.
Result<Closed> runApplication(const ShellOptions& options = {});

}  // namespace quelmo
