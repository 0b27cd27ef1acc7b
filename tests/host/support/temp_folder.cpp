/*
 * Creates a uniquely named directory with mkdtemp, opens its mode so others can read and enter it,
 * and deletes the whole tree in the destructor. The add helpers join a name to the folder's path
 * and return the result.
 */
#include "temp_folder.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace quelmo::testing {

namespace fs = std::filesystem;

TempFolder::TempFolder(const std::string& prefix) {
  std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
  path_ = pattern;
  // mkdtemp creates the folder as 0700; this widens it to rwxr-xr-x.
  fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing if removal fails.
  fs::remove_all(path_, ignored);
}

std::string TempFolder::addFile(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
  std::string path = path_ + "/" + name;
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A failed open or a failed write both leave the stream failed and raise here.
  if (!out) throw std::runtime_error("cannot write " + path);
  return path;
}

std::string TempFolder::addFile(const std::string& name, const std::string& text) const {
  return addFile(name, std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::string TempFolder::addFolder(const std::string& name) const {
  std::string path = path_ + "/" + name;
  // An existing folder of that name is not an error here; other failures throw filesystem_error.
  fs::create_directory(path);
  return path;
}

std::string TempFolder::addLink(const std::string& name, const std::string& target) const {
  std::string path = path_ + "/" + name;
  // The target is stored as given and may not exist.
  fs::create_symlink(target, path);
  return path;
}

}  // namespace quelmo::testing
