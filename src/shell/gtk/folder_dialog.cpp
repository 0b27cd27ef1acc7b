/*
 * Shows GTK's native choosers for opening a folder or file and for saving, and answers through a
 * callback once the user is done, never while the show call runs. newChooser bundles the chooser
 * reference with its callback in one OpenChooser; the caller sets the starting folder and any name
 * on it, then show must come last, because it hands that bundle to the "response" signal as user
 * data. onResponse takes the bundle back, so the callback runs once and then the chooser reference
 * and the callback are released together.
 */
#include "folder_dialog.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gobject_ptr.h"

namespace quelmo::gtk {
namespace {

// The chooser's only owned reference lives here beside its callback, so both last until the
// response frees them.
struct OpenChooser {
  GObjectPtr<GtkFileChooserNative> chooser;
  FolderChoice done;
};

// A cancelled or closed chooser, or a choice with no local file name, answers nullopt.
std::optional<std::string> chosenPath(GtkFileChooser* chooser, gint response) {
  if (response != GTK_RESPONSE_ACCEPT) return std::nullopt;
  GCharPtr path(gtk_file_chooser_get_filename(chooser));
  if (!path) return std::nullopt;
  return std::string(path.get());
}

void onResponse(GtkNativeDialog* dialog, gint response, gpointer openPointer) {
  // Owning the bundle again means that, once done returns, the chooser is unreferenced and the
  // callback destroyed.
  const auto open = takeBack<OpenChooser>(openPointer);
  open->done(chosenPath(GTK_FILE_CHOOSER(dialog), response));
}

// The first of the folders given that is one, else the home folder: a
// chooser left to itself opens on its "Recent" list, where a typed path
// leads nowhere.
std::string startingFolder(const std::vector<std::string>& wanted) {
  for (const std::string& folder : wanted) {
    if (g_file_test(folder.c_str(), G_FILE_TEST_IS_DIR)) return folder;
  }
  return g_get_home_dir();
}

std::unique_ptr<OpenChooser> newChooser(GtkWindow* parent, const std::string& title,
                                        GtkFileChooserAction action, FolderChoice done) {
  auto open = std::make_unique<OpenChooser>();
  open->chooser = adopt(gtk_file_chooser_native_new(title.c_str(), parent, action, nullptr, nullptr));
  open->done = std::move(done);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(open->chooser.get()), TRUE);
  return open;
}

void show(std::unique_ptr<OpenChooser> open) {
  // Read before the move: after handOver, open no longer holds the bundle.
  GtkFileChooserNative* chooser = open->chooser.get();
  g_signal_connect(chooser, "response", G_CALLBACK(onResponse), handOver(std::move(open)));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

void showNativeFolderChooser(GtkWindow* parent, const DialogOptions& options, FolderChoice done) {
  // The directory flag picks folder selection; otherwise a single file is opened.
  const GtkFileChooserAction action =
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  auto open = newChooser(parent, options.title, action, std::move(done));
  std::vector<std::string> wanted;
  // With no default path the list is empty, so the chooser opens on the home folder.
  if (options.defaultPath) wanted.push_back(*options.defaultPath);
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(open->chooser.get()), startingFolder(wanted).c_str());
  show(std::move(open));
}

void showNativeSaveChooser(GtkWindow* parent, const SaveDialogOptions& options, FolderChoice done) {
  auto open = newChooser(parent, options.title, GTK_FILE_CHOOSER_ACTION_SAVE, std::move(done));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(open->chooser.get());
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_folder(chooser, startingFolder(options.startFolders).c_str());
  gtk_file_chooser_set_current_name(chooser, options.suggestedName.c_str());
  show(std::move(open));
}

}  // namespace quelmo::gtk
