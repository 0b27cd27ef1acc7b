// The native folder and save choosers; they return at once and answer from
// their "response" signal, so the page goes on while they are open.
#pragma once

#include <gtk/gtk.h>

#include "shell.h"

namespace quelmo::gtk {

void showNativeFolderChooser(GtkWindow* parent, const DialogOptions& options, FolderChoice done);
// Asks before replacing a file that exists.
void showNativeSaveChooser(GtkWindow* parent, const SaveDialogOptions& options, FolderChoice done);

}  // namespace quelmo::gtk
