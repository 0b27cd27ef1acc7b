#include "listed_folders.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/openat2.h>
#endif

#include "commands.h"

namespace quelmo {

namespace {

// A member's own name: one path component, not a step up or in place.
bool isMemberName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// Fails, never waits, where a lookup would need the disk or would follow a
// link (which the page's process would resolve in its own sandboxed view of
// the file system, not the user's).
FileDescriptor openMemberCached(int folder, const std::string& name) {
#if defined(__linux__) && defined(SYS_openat2)
  open_how how{};
  how.flags = kReadFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_CACHED;
  return FileDescriptor(static_cast<int>(syscall(SYS_openat2, folder, name.c_str(), &how, sizeof how)));
#else
  (void)folder;
  (void)name;
  return FileDescriptor(-1);
#endif
}

}  // namespace

void ListedFolders::remember(const std::string& folderPath, FileDescriptor folder) {
  const std::string prefix = memberPath(folderPath, "");
  for (auto held = folders_.begin(); held != folders_.end(); ++held) {
    if (held->first == prefix) {
      folders_.erase(held);
      break;
    }
  }
  if (folders_.size() == kMaxFolders) folders_.pop_front();
  folders_.emplace_back(prefix, std::move(folder));
}

std::optional<OpenFile> ListedFolders::openCached(const std::string& path, std::uint64_t limit) const {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  const std::string prefix = path.substr(0, slash + 1);
  const std::string name = path.substr(slash + 1);
  if (!isMemberName(name)) return std::nullopt;
  for (const auto& [heldPrefix, folder] : folders_) {
    if (heldPrefix != prefix) continue;
    FileDescriptor fd = openMemberCached(folder.get(), name);
    if (!fd.valid()) return std::nullopt;
    auto judged = judgeOpenFile(std::move(fd), limit);
    if (!judged.ok()) return std::nullopt;
    return std::move(judged.value());
  }
  return std::nullopt;
}

}  // namespace quelmo
