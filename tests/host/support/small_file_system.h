// A file system of a few kibibytes for a test to fill, made without root:
// a tmpfs mounted by a child process in a user and mount namespace of its
// own (unshare -rm), reached through that child's /proc/<pid>/root. Where
// the system allows no user namespaces, `available()` is false and
// `unavailableReason()` says why.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace quelmo::testing {

class SmallFileSystem {
 public:
  explicit SmallFileSystem(std::size_t kibibytes);
  // Ends the child (the file system goes with its namespace) before its
  // mount point is removed.
  ~SmallFileSystem();
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool available() const { return !path_.empty(); }
  const std::string& unavailableReason() const { return reason_; }
  // The file system's root as this process reaches it.
  const std::string& path() const { return path_; }

 private:
  std::string mountPoint_;
  std::string path_;
  std::string reason_;
  pid_t child_ = -1;
};

}  // namespace quelmo::testing
