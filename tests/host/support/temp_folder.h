// A fresh folder under the system's temporary folder for one test, removed
// with everything in it when the test's scope ends, failed assertions
// included. Declared before what uses it (a window, a child process), it
// outlives that: their ends come first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quelmo::testing {

// Readable and searchable by everyone, so that an unprivileged child
// process can reach what a test places in it.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix = "quelmo-test");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  // Each returns the created member's full path.
  std::string addFile(const std::string& name, const std::vector<std::uint8_t>& bytes = {}) const;
  std::string addFile(const std::string& name, const std::string& text) const;
  std::string addFolder(const std::string& name) const;
  std::string addLink(const std::string& name, const std::string& target) const;

 private:
  std::string path_;
};

}  // namespace quelmo::testing
