#include "child_processes.h"

#include <glib-unix.h>
#include <glib.h>
#include <sys/syscall.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "file_descriptor.h"

namespace quelmo::gtk {
namespace {

// A web content process, started directly or inside the sandbox's wrapper:
// the helper that draws, and so writes the graphics shader cache.
bool isWebProcess(pid_t process) {
  std::ifstream file("/proc/" + std::to_string(process) + "/cmdline", std::ios::binary);
  const std::string arguments{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  return arguments.find("WebKitWebProcess") != std::string::npos;
}

// Each thread lists the children it started; the web view starts its
// helpers from more than one thread. The network process and the sandbox's
// D-Bus proxy serve the whole program, not its windows, and end with it.
std::vector<pid_t> webProcesses() {
  std::vector<pid_t> children;
  std::error_code ignored;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ignored)) {
    std::ifstream list(task.path() / "children");
    for (pid_t child = 0; list >> child;) {
      if (isWebProcess(child)) children.push_back(child);
    }
  }
  return children;
}

// Called directly: this C library's header lacks C++ linkage for it.
FileDescriptor openProcessDescriptor(pid_t process) {
  return FileDescriptor(static_cast<int>(syscall(SYS_pidfd_open, process, 0)));
}

gboolean countEnded(gint, GIOCondition, gpointer running) {
  --*static_cast<int*>(running);
  return G_SOURCE_REMOVE;
}

}  // namespace

// A process descriptor becomes readable when its process has ended, whoever
// reaps it (GLib's child watch does, on its own thread).
void awaitWebProcesses() {
  std::vector<FileDescriptor> watched;
  int running = 0;
  for (const pid_t child : webProcesses()) {
    FileDescriptor process = openProcessDescriptor(child);
    if (!process.valid()) continue;  // already gone
    g_unix_fd_add(process.get(), G_IO_IN, countEnded, &running);
    watched.push_back(std::move(process));
    ++running;
  }
  while (running > 0) g_main_context_iteration(nullptr, TRUE);
}

}  // namespace quelmo::gtk
