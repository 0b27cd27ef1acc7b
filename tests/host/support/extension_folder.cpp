// Prints where the program would find its web extension, seen from wherever
// this executable has been placed: for tests of the build and install layouts.
#include <cstdio>

#include "gtk/extension_folder.h"

int main() {
  std::printf("%s\n", quelmo::gtk::installedPageExtensionFolder().c_str());
  return 0;
}
