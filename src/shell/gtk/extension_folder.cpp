// Finds the web extension that the build placed next to the program, or that
// an installation put in the program's own library folder.
#include "extension_folder.h"

#include <gio/gio.h>

#include "gobject_ptr.h"
#include "page_channel.h"

namespace quelmo::gtk {
namespace {

std::string executableFolder() {
  GCharPtr executable(g_file_read_link("/proc/self/exe", nullptr));
  if (!executable) return {};
  GCharPtr folder(g_path_get_dirname(executable.get()));
  return folder.get();
}

bool holdsExtension(const std::string& folder) {
  GCharPtr library(g_build_filename(folder.c_str(), channel::kExtensionLibrary, nullptr));
  return g_file_test(library.get(), G_FILE_TEST_IS_REGULAR);
}

}  // namespace

std::string installedPageExtensionFolder() {
  const std::string programFolder = executableFolder();
  if (programFolder.empty()) return {};
  // The installed layout, relative to the program's own folder (set by the build).
  GCharPtr installed(
      g_canonicalize_filename(QUELMO_EXTENSION_FROM_PROGRAM, programFolder.c_str()));
  for (const std::string& folder : {programFolder, std::string(installed.get())}) {
    if (holdsExtension(folder)) return folder;
  }
  return {};
}

}  // namespace quelmo::gtk
