#include "child_processes.h"

#include <glib-unix.h>
#include <glib.h>
#include <sys/syscall.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "file_descriptor.h"

namespace quelmo::gtk {
namespace {

// Each thread lists the children it started; the web view starts its
// helpers from more than one thread.
std::vector<pid_t> childProcesses() {
  std::vector<pid_t> children;
  std::error_code ignored;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ignored)) {
    std::ifstream list(task.path() / "children");
    for (pid_t child = 0; list >> child;) children.push_back(child);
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
void awaitChildProcesses() {
  std::vector<FileDescriptor> watched;
  int running = 0;
  for (const pid_t child : childProcesses()) {
    FileDescriptor process = openProcessDescriptor(child);
    if (!process.valid()) continue;  // already gone
    g_unix_fd_add(process.get(), G_IO_IN, countEnded, &running);
    watched.push_back(std::move(process));
    ++running;
  }
  while (running > 0) g_main_context_iteration(nullptr, TRUE);
}

}  // namespace quelmo::gtk
