/*
 * Runs a test body without root's permission bypass, and builds OS error text in the form the
 * commands report it. If the process is not root, runUnprivileged runs the body directly. As root
 * it forks: the child drops its supplementary groups, then its group, then its user, runs the body
 * and writes the resulting string into a pipe before exiting. The parent reads the pipe to end of
 * file and then reaps the child.
 */
#include "file_fixtures.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace quelmo::testing {
namespace {

constexpr uid_t kNobodyUser = 65534;
constexpr gid_t kNobodyGroup = 65534;

bool dropPrivileges() {
  // The groups and the group id must be dropped before setuid, because after setuid the process no
  // longer has the privilege to change them. The && stops at the first failed step.
  return setgroups(0, nullptr) == 0 && setgid(kNobodyGroup) == 0 && setuid(kNobodyUser) == 0;
}

void writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    // The loop stops on an error or a zero-byte write, so the parent may receive partial text.
    if (wrote <= 0) return;
    done += static_cast<std::size_t>(wrote);
  }
}

// The loop reads until end of file or an error; what was read before an error is kept.
std::string readAll(int fd) {
  std::string text;
  char chunk[4096];
  ssize_t got;
  while ((got = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(got));
  return text;
}

[[noreturn]] void runChild(int writeEnd, const std::function<std::string()>& body) {
  // If the privileges cannot be dropped, a fixed message is sent instead, so the caller's
  // comparison fails visibly rather than the body running as root.
  writeAll(writeEnd, dropPrivileges() ? body() : "cannot drop root privileges");
  close(writeEnd);
  // _exit skips atexit handlers and static destructors, so the child does not run cleanup
  // belonging to the parent's test state.
  _exit(0);
}

}  // namespace

std::string runUnprivileged(const std::function<std::string()>& body) {
  // A process that is not root is already subject to permission checks, so the body needs no
  // child.
  if (geteuid() != 0) return body();
  int ends[2];
  if (pipe(ends) != 0) return "cannot create a pipe";
  pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    runChild(ends[1], body);
  }
  // The parent closes its copy of the write end first; otherwise the read would never see end of
  // file.
  close(ends[1]);
  std::string text = child < 0 ? "cannot fork" : readAll(ends[0]);
  close(ends[0]);
  int status = 0;
  // The child is reaped only if fork succeeded; its exit status is not examined.
  if (child > 0) waitpid(child, &status, 0);
  return text;
}

// For an error number, this gives its strerror text followed by " (os error N)".
std::string expectedOsError(int errorNumber) {
  return std::string(std::strerror(errorNumber)) + " (os error " + std::to_string(errorNumber) + ")";
}

}  // namespace quelmo::testing
