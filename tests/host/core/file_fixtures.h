// Real folders and files for the command tests, and a way to meet the
// permission checks that root would bypass.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quelmo::testing {

// A fresh folder under the system's temporary folder, removed afterwards.
// Readable and searchable by everyone, so that an unprivileged child
// process can reach what a test places in it.
class TempFolder {
 public:
  TempFolder();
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

// Runs `body` with root's rights dropped (as user and group "nobody") in a
// forked child and returns the text it produced. When the tests already
// run unprivileged, runs it in place.
std::string runUnprivileged(const std::function<std::string()>& body);

// The failure text the commands give for an errno value, built
// independently of the code under test.
std::string expectedOsError(int errorNumber);

}  // namespace quelmo::testing
