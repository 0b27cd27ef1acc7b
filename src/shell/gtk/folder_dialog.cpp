#include "folder_dialog.h"

#include <memory>
#include <utility>

#include "gobject_ptr.h"

namespace quelmo::gtk {
namespace {

struct OpenChooser {
  GObjectPtr<GtkFileChooserNative> chooser;
  FolderChoice done;
};

std::optional<std::string> chosenPath(GtkFileChooser* chooser, gint response) {
  if (response != GTK_RESPONSE_ACCEPT) return std::nullopt;
  GCharPtr path(gtk_file_chooser_get_filename(chooser));
  if (!path) return std::nullopt;
  return std::string(path.get());
}

void onResponse(GtkNativeDialog* dialog, gint response, gpointer openPointer) {
  const auto open = takeBack<OpenChooser>(openPointer);
  open->done(chosenPath(GTK_FILE_CHOOSER(dialog), response));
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
  GtkFileChooserNative* chooser = open->chooser.get();
  g_signal_connect(chooser, "response", G_CALLBACK(onResponse), handOver(std::move(open)));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

void showNativeFolderChooser(GtkWindow* parent, const DialogOptions& options, FolderChoice done) {
  const GtkFileChooserAction action =
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  auto open = newChooser(parent, options.title, action, std::move(done));
  if (options.defaultPath) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(open->chooser.get()), options.defaultPath->c_str());
  }
  show(std::move(open));
}

void showNativeSaveChooser(GtkWindow* parent, const SaveDialogOptions& options, FolderChoice done) {
  auto open = newChooser(parent, options.title, GTK_FILE_CHOOSER_ACTION_SAVE, std::move(done));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(open->chooser.get());
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_name(chooser, options.suggestedName.c_str());
  show(std::move(open));
}

}  // namespace quelmo::gtk
