// Files of listed folders opened by the page's own process: only a regular
// file that the listing named and that opens at once; everything else is
// left to the host, which answers it as any read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "commands.h"
#include "file_fixtures.h"
#include "listed_folders.h"

namespace quelmo {
namespace {

using testing::TempFolder;

// Opens the folder through openFolder and returns its descriptor for ListedFolders::remember. A
// failure counts against the test but still yields FileDescriptor(-1) instead of stopping, so the
// checks that follow still run.
FileDescriptor heldFolder(const std::string& path) {
  auto folder = openFolder(path);
  EXPECT_TRUE(folder.ok()) << folder.error();
  return folder.ok() ? std::move(folder.value()) : FileDescriptor(-1);
}

// Reads exactly file.length bytes from offset 0 with pread, which leaves the descriptor's own
// position where it was. A short read fails the check, and the returned string then keeps its zero
// padding.
std::string contentOf(const OpenFile& file) {
  std::string bytes(file.length, '\0');
  EXPECT_EQ(pread(file.fd.get(), bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  return bytes;
}

TEST(ListedFolders, OpensARegularFileAsTheListingNamedIt) {
  TempFolder folder;
  folder.addFile("obs_1d.fits", "spectrum bytes");
  ListedFolders listed;
  listed.remember(folder.path(), heldFolder(folder.path()));
  // Both spellings must reach the same cached file: the plain folder-plus-slash join and whatever
  // memberPath builds from the folder and the name.
  for (const std::string& path : {folder.path() + "/obs_1d.fits", memberPath(folder.path(), "obs_1d.fits")}) {
    auto file = listed.openCached(path);
    ASSERT_TRUE(file.has_value()) << path;
    // "spectrum bytes" is 14 characters, so the reported length must equal the content's length
    // exactly.
    EXPECT_EQ(file->length, 14u);
    EXPECT_EQ(contentOf(*file), "spectrum bytes");
  }
  // Listed with a trailing separator, its members are named without a second one.
  ListedFolders slashed;
  // The folder is remembered under its slashed spelling, while its descriptor is opened from the
  // plain path.
  slashed.remember(folder.path() + "/", heldFolder(folder.path()));
  EXPECT_TRUE(slashed.openCached(folder.path() + "/obs_1d.fits").has_value());
  // A doubled separator is not folded into one, so this spelling finds no cached file.
  EXPECT_FALSE(slashed.openCached(folder.path() + "//obs_1d.fits").has_value());
}

TEST(ListedFolders, LeavesEverythingElseToTheHost) {
  TempFolder folder;
  TempFolder elsewhere;
  const std::string outside = elsewhere.addFile("secret.fits", "not listed");
  folder.addFile("a.fits", "bytes");
  folder.addFolder("sub");
  folder.addFile("sub/b.fits", "deeper");
  folder.addLink("link.fits", outside);
  // A FIFO with no writer would hold a plain open; it has to be turned away without waiting.
  ASSERT_EQ(mkfifo((folder.path() + "/pipe_1d.fits").c_str(), 0600), 0);
  ListedFolders listed;
  listed.remember(folder.path(), heldFolder(folder.path()));
  // Each case gives a path that openCached must decline, the size limit to apply, and the reason
  // printed if it is wrongly served.
  const struct {
    std::string path;
    std::uint64_t limit;
    const char* why;
  } cases[] = {
      {outside, kMaxFileBytes, "a folder that was not listed"},
      {folder.path() + "/missing.fits", kMaxFileBytes, "a missing member"},
      {folder.path() + "/sub", kMaxFileBytes, "a folder"},
      {folder.path() + "/sub/b.fits", kMaxFileBytes, "a member of an unlisted subfolder"},
      {folder.path() + "/link.fits", kMaxFileBytes, "a link"},
      {folder.path() + "/pipe_1d.fits", kMaxFileBytes, "a named pipe"},
      {folder.path() + "/a.fits", 4, "a file beyond the limit"},
      {folder.path() + "/..", kMaxFileBytes, "a step up"},
      {folder.path() + "/.", kMaxFileBytes, "the folder itself"},
      {folder.path() + "/", kMaxFileBytes, "no name"},
      {folder.path() + "/a.fits" + std::string(1, '\0'), kMaxFileBytes, "a NUL in the name"},
      {"a.fits", kMaxFileBytes, "a path without a folder"},
  };
  // Every case must come back empty rather than as a failure, because declining is what hands the
  // read to the host.
  for (const auto& c : cases) {
    EXPECT_FALSE(listed.openCached(c.path, c.limit).has_value()) << c.why;
  }
  // The same file passes with a limit of 5, its exact length, so the limit is inclusive. The
  // refusal at 4 above therefore came from size alone.
  EXPECT_TRUE(listed.openCached(folder.path() + "/a.fits", 5).has_value());
}

// A page lists a few folders; far more would hold as many descriptors open.
TEST(ListedFolders, LetsTheEarliestFolderGoBeyondItsLimit) {
  TempFolder folder;
  folder.addFile("a.fits", "x");
  ListedFolders listed;
  listed.remember(folder.path(), heldFolder(folder.path()));
  // With the first folder already held, this fills the table to exactly kMaxFolders entries, so
  // nothing has been let go yet.
  for (std::size_t i = 1; i < ListedFolders::kMaxFolders; ++i) {
    const std::string other = folder.addFolder("sub" + std::to_string(i));
    listed.remember(other, heldFolder(other));
  }
  EXPECT_TRUE(listed.openCached(folder.path() + "/a.fits").has_value());
  // Listed again, it counts as the latest.
  listed.remember(folder.path(), heldFolder(folder.path()));
  // This is one folder past the limit. Because the first folder was just listed again, the one let
  // go is the oldest sub folder instead.
  const std::string last = folder.addFolder("last");
  listed.remember(last, heldFolder(last));
  EXPECT_TRUE(listed.openCached(folder.path() + "/a.fits").has_value());
  // kMaxFolders − 1 further folders on top of "last" leave the re-listed folder as the oldest, and
  // it is the one let go.
  for (std::size_t i = 1; i < ListedFolders::kMaxFolders; ++i) {
    const std::string other = folder.addFolder("more" + std::to_string(i));
    listed.remember(other, heldFolder(other));
  }
  EXPECT_FALSE(listed.openCached(folder.path() + "/a.fits").has_value());
  // Remembering it again brings it back, at the cost of the oldest of the others.
  listed.remember(folder.path(), heldFolder(folder.path()));
  EXPECT_TRUE(listed.openCached(folder.path() + "/a.fits").has_value());
  // clear drops every remembered folder, so even a just-listed member is no longer served.
  listed.clear();
  EXPECT_FALSE(listed.openCached(folder.path() + "/a.fits").has_value());
}

}  // namespace
}  // namespace quelmo
