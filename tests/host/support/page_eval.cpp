// Opens the real window, runs one script in the page and prints its result
// as JSON: for tests that need separate runs of the program.
#include <cstdio>

#include "page_driver.h"

int main(int argc, char** argv) {
  if (argc != 2 || !gtk_init_check(nullptr, nullptr)) return 2;
  auto page = quelmo::testing::PageDriver::open({});
  if (!page.ok()) return 1;
  const auto outcome = page.value().run(argv[1]);
  std::printf("%s\n", outcome.ok ? outcome.json.c_str() : outcome.error.c_str());
  return outcome.ok ? 0 : 1;
}
