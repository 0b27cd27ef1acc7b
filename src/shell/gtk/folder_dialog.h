// The native folder chooser; it returns at once and answers from its
// "response" signal, so the page goes on while it is open.
#pragma once

#include <gtk/gtk.h>

#include "shell.h"

namespace quelmo::gtk {

void showNativeFolderChooser(GtkWindow* parent, const DialogOptions& options, FolderChoice done);

}  // namespace quelmo::gtk
