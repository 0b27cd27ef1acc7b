/*
 * Makes a tmpfs of a chosen size without root by spawning unshare, which mounts the file system on
 * a fresh temporary directory inside a namespace of its own. The child then prints a ready word
 * and keeps running, so the mount lives as long as the child does. The constructor waits on a pipe
 * for that word. On any failure it leaves path_ empty and puts the child's words or the error in
 * reason_. The destructor kills the child and then removes the directory.
 */
#include "small_file_system.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

extern char** environ;

namespace quelmo::testing {

namespace {

// The script echoes this only after the mount has succeeded.
constexpr std::string_view kReady = "ready\n";

// Everything the child writes until it says it is ready or ends.
std::string readUntilReady(int fd) {
  std::string said;
  char chunk[256];
  while (said.find(kReady) == std::string::npos) {
    const ssize_t count = read(fd, chunk, sizeof chunk);
    // Reads interrupted by a signal are retried. End of file, meaning the child ended, or a read
    // error stops the wait.
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    said.append(chunk, static_cast<std::size_t>(count));
  }
  return said;
}

}  // namespace

SmallFileSystem::SmallFileSystem(std::size_t kibibytes) {
  std::string pattern = (std::filesystem::temp_directory_path() / "quelmo-small-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    reason_ = "mkdtemp failed: " + std::string(std::strerror(errno));
    return;
  }
  mountPoint_ = pattern;
  const std::string script = "mount -t tmpfs -o size=" + std::to_string(kibibytes) +
                             "k quelmo-small \"$0\" 2>&1 && echo ready && exec sleep infinity";
  std::vector<std::string> args{"unshare", "-rm", "sh", "-c", script, mountPoint_};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int pipeEnds[2];
  // The pipe is close-on-exec so the child gets no stray copy of either end; the dup2 onto stdout
  // and stderr makes copies without that flag.
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
    reason_ = "pipe failed: " + std::string(std::strerror(errno));
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
  const int spawned = posix_spawnp(&child_, "unshare", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end, or the read would never see end of file if the child died.
  close(pipeEnds[1]);
  if (spawned != 0) {
    close(pipeEnds[0]);
    child_ = -1;
    reason_ = "unshare could not be started: " + std::string(std::strerror(spawned));
    return;
  }
  const std::string said = readUntilReady(pipeEnds[0]);
  close(pipeEnds[0]);
  if (said.find(kReady) == std::string::npos) {
    // Because of 2>&1, mount's own error message ends up in the reason.
    reason_ = "no user namespace for a small file system here: " + said;
    return;
  }
  // The mount exists only in the child's namespace; /proc/<pid>/root shows files as the child sees
  // them.
  path_ = "/proc/" + std::to_string(child_) + "/root" + mountPoint_;
}

SmallFileSystem::~SmallFileSystem() {
  // child_ is positive only after a successful spawn. waitpid reaps it, so the mount is gone
  // before rmdir runs.
  if (child_ > 0) {
    kill(child_, SIGKILL);
    int status = 0;
    while (waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (!mountPoint_.empty()) rmdir(mountPoint_.c_str());
}

}  // namespace quelmo::testing
