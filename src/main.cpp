// QUELMO Viewer: one window holding the web view with the embedded document.
#include <cstdio>
#include <cstdlib>

#include "shell.h"

int main() {
  const auto outcome = quelmo::runApplication();
  if (!outcome.ok()) {
    // No unwinding, no clean-up: report where and why, then abort.
    std::fprintf(stderr, "%s:%d: in main: error while running the QUELMO Viewer application: %s\n",
                 __FILE__, __LINE__, outcome.error().c_str());
    std::abort();
  }
  return 0;
}
