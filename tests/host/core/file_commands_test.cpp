// read_dir and read_file on real folders and files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <tuple>

#include "commands.h"
#include "file_fixtures.h"

namespace quelmo {
namespace {

using testing::expectedOsError;
using testing::runUnprivileged;
using testing::TempFolder;

using Member = std::tuple<std::string, std::string, bool>;  // name, path, is_dir

// Sorting the tuples makes the comparison ignore the order in which readDir returns entries.
std::vector<Member> sortedMembers(const std::vector<DirItem>& items) {
  std::vector<Member> members;
  for (const DirItem& item : items) members.emplace_back(item.name, item.path, item.is_dir);
  std::sort(members.begin(), members.end());
  return members;
}

std::vector<std::uint8_t> randomBytes(std::size_t count) {
  // Every call restarts from seed 7, so the same count always gives the same bytes.
  std::mt19937 generator(7);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<std::uint8_t> bytes(count);
  for (auto& value : bytes) value = static_cast<std::uint8_t>(byte(generator));
  return bytes;
}

TEST(ReadDir, EmptyFolderListsNothing) {
  TempFolder folder;
  auto items = readDir(folder.path());
  ASSERT_TRUE(items.ok()) << items.error();
  EXPECT_TRUE(items.value().empty());
}

// is_dir follows links, so "to-folder" is a folder and "to-file" is not. A dangling link and a
// self-referencing link, whose targets cannot be read, are listed as non-folders instead of
// failing the listing. Hidden names are included.
TEST(ReadDir, ListsEveryMemberWithLinksFollowedForIsDir) {
  TempFolder folder;
  const std::string& root = folder.path();
  folder.addFile("frame_sky.jpg", "jpeg");
  folder.addFile(".hidden", "");
  folder.addFolder("spectra_1d");
  folder.addLink("to-folder", root + "/spectra_1d");
  folder.addLink("to-file", root + "/frame_sky.jpg");
  folder.addLink("dangling", root + "/gone");
  folder.addLink("loop", root + "/loop");  // metadata unreadable (ELOOP)

  auto items = readDir(root);
  ASSERT_TRUE(items.ok()) << items.error();
  std::vector<Member> expected = {
      {".hidden", root + "/.hidden", false},          {"dangling", root + "/dangling", false},
      {"frame_sky.jpg", root + "/frame_sky.jpg", false}, {"loop", root + "/loop", false},
      {"spectra_1d", root + "/spectra_1d", true},     {"to-file", root + "/to-file", false},
      {"to-folder", root + "/to-folder", true},
  };
  EXPECT_EQ(sortedMembers(items.value()), expected);
}

// A trailing "/" on the folder must not produce "//" in member paths.
TEST(ReadDir, TrailingSeparatorIsNotDoubled) {
  TempFolder folder;
  folder.addFile("a.fits", "");
  auto items = readDir(folder.path() + "/");
  ASSERT_TRUE(items.ok()) << items.error();
  ASSERT_EQ(items.value().size(), 1u);
  EXPECT_EQ(items.value()[0].path, folder.path() + "/a.fits");
}

// Names that are not valid UTF-8 are left out without error, while the valid names, multibyte ones
// included, are all listed.
TEST(ReadDir, SkipsNamesThatAreNotUtf8) {
  TempFolder folder;
  const std::vector<std::string> invalid = {
      "\xFF.fits",          // never a UTF-8 byte
      "cut\xC3",            // truncated sequence
      "\xC0\xAF.fits",      // overlong "/"
      "\xED\xA0\x80.fits",  // UTF-16 surrogate
      "\xF4\x90\x80\x80",   // past U+10FFFF
      "\x80start",          // stray continuation byte
  };
  const std::vector<std::string> valid = {"plain.fits", "\xC3\xA9t\xC3\xA9.fits", "\xE6\x97\xA5\xE6\x9C\xAC",
                                          "\xF0\x9F\x98\x80"};
  for (const auto& name : invalid) folder.addFile(name, "");
  for (const auto& name : valid) folder.addFile(name, "");

  auto items = readDir(folder.path());
  ASSERT_TRUE(items.ok()) << items.error();
  std::vector<std::string> listed;
  for (const DirItem& item : items.value()) listed.push_back(item.name);
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> expected = valid;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);
}

// An empty path fails like a missing one. A path with an embedded NUL fails with EINVAL instead of
// being cut short to the existing folder before the NUL.
TEST(ReadDir, FailsWithTheSystemErrorText) {
  TempFolder folder;
  std::string file = folder.addFile("a.fits", "");
  const std::vector<std::pair<std::string, int>> cases = {
      {folder.path() + "/missing", ENOENT},
      {file, ENOTDIR},
      {"", ENOENT},
      {folder.path() + std::string(1, '\0') + "/missing", EINVAL},  // not cut short at the NUL
  };
  for (const auto& [path, code] : cases) {
    SCOPED_TRACE(path);
    auto items = readDir(path);
    ASSERT_FALSE(items.ok());
    EXPECT_EQ(items.error(), expectedOsError(code));
  }
}

// Root passes every permission check; these run in a child without it.
TEST(Permissions, LockedFolderIsListedAsFolderButCannotBeListed) {
  TempFolder folder;
  std::string locked = folder.addFolder("locked");
  // Mode 0 takes every permission away from the folder itself, but listing the parent needs only
  // the parent's permissions.
  chmod(locked.c_str(), 0);

  std::string parentListing = runUnprivileged([&] {
    auto items = readDir(folder.path());
    return items.ok() ? dirItemsToJson(items.value()) : items.error();
  });
  // The locked folder still shows is_dir true, because its type is read through the parent, whose
  // permissions are unchanged.
  EXPECT_EQ(parentListing, dirItemsToJson({{"locked", locked, true}}));

  std::string lockedListing = runUnprivileged([&] {
    auto items = readDir(locked);
    return items.ok() ? "listed" : items.error();
  });
  EXPECT_EQ(lockedListing, expectedOsError(EACCES));
}

TEST(Permissions, UnreadableFileFailsWithPermissionDenied) {
  TempFolder folder;
  std::string secret = folder.addFile("secret.fits", "bytes");
  chmod(secret.c_str(), 0);
  // Unprivileged, a file of mode 0 cannot be opened, so the read fails with EACCES instead of
  // returning bytes.
  std::string answer = runUnprivileged([&] {
    auto bytes = readFile(secret);
    return bytes.ok() ? "read" : bytes.error();
  });
  EXPECT_EQ(answer, expectedOsError(EACCES));
}

TEST(ReadFile, ReturnsTheBytesExactly) {
  TempFolder folder;
  std::vector<std::uint8_t> everyByte(256);
  for (int i = 0; i < 256; ++i) everyByte[i] = static_cast<std::uint8_t>(i);
  // The contents are an empty file, every byte value once, and 3 MiB plus 17 random bytes, a
  // length that is not a round size.
  const std::vector<std::vector<std::uint8_t>> contents = {{}, everyByte, randomBytes(3 * 1024 * 1024 + 17)};
  for (std::size_t i = 0; i < contents.size(); ++i) {
    SCOPED_TRACE(contents[i].size());
    std::string path = folder.addFile("file" + std::to_string(i), contents[i]);
    auto bytes = readFile(path);
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    EXPECT_EQ(bytes.value(), contents[i]);
  }
}

// System files report no length: the buffer must grow until the end.
TEST(ReadFile, ReadsPastTheReportedLength) {
  const std::string path = "/proc/kallsyms";  // megabytes, reported as 0
  std::ifstream system(path, std::ios::binary);
  const std::vector<std::uint8_t> content{std::istreambuf_iterator<char>(system), {}};
  // The file's content is read through the standard library first; if that gives nothing, the
  // comparison would prove nothing, so the test is skipped.
  if (content.empty()) GTEST_SKIP() << path << " cannot be read here";
  auto bytes = readFile(path);
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  EXPECT_EQ(bytes.value(), content);
  // Growing past the limit fails as a file reported too large does.
  auto limited = readFile(path, content.size() - 1);
  ASSERT_FALSE(limited.ok());
  EXPECT_EQ(limited.error(), "file too large (the limit is " + std::to_string(content.size() - 1) + " bytes)");
}

TEST(ReadFile, FailsWithTheSystemErrorText) {
  TempFolder folder;
  folder.addFolder("sub");
  std::string file = folder.addFile("a.fits", "bytes");
  const std::vector<std::pair<std::string, int>> cases = {
      {folder.path() + "/missing.fits", ENOENT},
      {folder.path() + "/sub", EISDIR},
      {file + std::string(1, '\0') + ".bak", EINVAL},  // not cut short at the NUL
  };
  for (const auto& [path, code] : cases) {
    SCOPED_TRACE(path);
    auto bytes = readFile(path);
    ASSERT_FALSE(bytes.ok());
    EXPECT_EQ(bytes.error(), expectedOsError(code));
  }
}

// Only a regular file of bounded size is read; anything else fails at once,
// before a byte is read or a buffer reserved.
TEST(ReadFile, RefusesWhatIsNotARegularFileOfBoundedSize) {
  TempFolder folder;
  const std::string fifo = folder.path() + "/pipe_1d.fits";  // no writer: reading would wait for good
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string huge = folder.addFile("huge.fits", "");
  ASSERT_EQ(truncate(huge.c_str(), off_t{5} << 30), 0);  // sparse: 5 GiB reported, nothing stored
  const std::string small = folder.addFile("small.fits", std::string(100, 'x'));
  // Four refusals: a named pipe, "/dev/zero", a 5 GiB sparse file beyond kMaxFileBytes (whose
  // message states 256 MiB), and a 100-byte file read with a limit of 99.
  const struct {
    std::string path;
    std::uint64_t limit;
    std::string failure;
  } cases[] = {
      {fifo, kMaxFileBytes, "not a regular file: a named pipe"},
      {"/dev/zero", kMaxFileBytes, "not a regular file: a character device"},
      {huge, kMaxFileBytes, "file too large (the limit is 256 MiB)"},
      {small, 99, "file too large (the limit is 99 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto bytes = readFile(c.path, c.limit);
    ASSERT_FALSE(bytes.ok());
    EXPECT_EQ(bytes.error(), c.failure);
  }
  // The limit is inclusive: a file of exactly 100 bytes read with a limit of 100 is accepted.
  auto exact = readFile(small, 100);
  ASSERT_TRUE(exact.ok()) << exact.error();
  EXPECT_EQ(exact.value().size(), 100u);
}

// In overcommit mode 1 the Linux kernel grants every allocation, so a failed allocation can never
// be seen.
bool overcommitsWithoutLimit() {
  std::ifstream mode("/proc/sys/vm/overcommit_memory");
  int value = 0;
  return (mode >> value) && value == 1;
}

// A sparse file whose reported length no memory can hold, read with no limit:
// the reservation fails cleanly instead of ending the process.
TEST(ReadFile, AbsurdLengthIsOutOfMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer ends the process on a failed allocation";
#endif
  if (overcommitsWithoutLimit()) GTEST_SKIP() << "the kernel grants any allocation here";
  TempFolder folder;
  std::string path = folder.addFile("huge.fits", "");
  int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  // The test tries a 2^62-byte sparse length first, then 2^43 for file systems that refuse the
  // first; if neither works, it is skipped.
  bool grown = ftruncate(fd, off_t{1} << 62) == 0 || ftruncate(fd, off_t{1} << 43) == 0;
  close(fd);
  if (!grown) GTEST_SKIP() << "this file system refuses sparse files that large";

  // With no size limit, only the memory reservation can stop the read.
  auto bytes = readFile(path, std::numeric_limits<std::uint64_t>::max());
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error(), "out of memory");
}

}  // namespace
}  // namespace quelmo
