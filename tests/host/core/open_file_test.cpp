// Files handed over open to a reader in another process, and the calls that
// hand them over.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <numeric>

#include "commands.h"
#include "file_fixtures.h"

namespace quelmo {
namespace {

using testing::expectedOsError;
using testing::runUnprivileged;
using testing::TempFolder;

std::vector<std::uint8_t> countingBytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
  return bytes;
}

std::string pathArgs(const std::string& path) { return R"({"path":")" + path + R"("})"; }

TEST(OpenRegularFile, GivesTheDescriptorAndTheLength) {
  TempFolder folder;
  const std::string path = folder.addFile("frame.fits", countingBytes(5000));
  auto file = openRegularFile(path);
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_EQ(file.value().length, 5000u);
  std::vector<std::uint8_t> bytes(5000);
  auto count = readInto(file.value().fd.get(), bytes.data(), bytes.size());
  ASSERT_TRUE(count.ok()) << count.error();
  EXPECT_EQ(count.value(), 5000u);
  EXPECT_EQ(bytes, countingBytes(5000));
}

// Each answers at once: a FIFO without a writer does not hold the caller.
TEST(OpenRegularFile, RefusesWhatCannotBeReadWhole) {
  TempFolder folder;
  const std::string fifo = folder.path() + "/pipe_1d.fits";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string file = folder.addFile("a.fits", "bytes");
  const std::string huge = folder.addFile("huge.fits", "");
  ASSERT_EQ(truncate(huge.c_str(), off_t{5} << 30), 0);  // sparse: 5 GiB reported, nothing stored
  const struct {
    std::string path;
    std::uint64_t limit;
    std::string failure;
  } cases[] = {
      {folder.path() + "/missing.fits", kMaxFileBytes, expectedOsError(ENOENT)},
      {folder.addFolder("sub"), kMaxFileBytes, expectedOsError(EISDIR)},
      {fifo, kMaxFileBytes, "not a regular file: a named pipe"},
      {"/dev/zero", kMaxFileBytes, "not a regular file: a character device"},
      {huge, kMaxFileBytes, "file too large (the limit is 256 MiB)"},
      {file, 4, "file too large (the limit is 4 bytes)"},
      // Not cut short at the NUL.
      {file + std::string(1, '\0') + ".bak", kMaxFileBytes, expectedOsError(EINVAL)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto opened = openRegularFile(c.path, c.limit);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), c.failure);
  }
}

TEST(OpenRegularFile, UnreadableFileFailsWithPermissionDenied) {
  TempFolder folder;
  const std::string secret = folder.addFile("secret.fits", "bytes");
  chmod(secret.c_str(), 0);
  const std::string answer = runUnprivileged([&] {
    auto file = openRegularFile(secret);
    return file.ok() ? "opened" : file.error();
  });
  EXPECT_EQ(answer, expectedOsError(EACCES));
}

// The reader sized its memory to the reported length; the file may have
// changed since: it gets what there is, up to that memory, and the rest after.
TEST(ReadInto, StopsAtTheEndOfTheFileOrOfTheMemory) {
  TempFolder folder;
  const std::vector<std::uint8_t> content = countingBytes(300 * 1024 + 7);
  const std::string path = folder.addFile("grown.fits", content);
  for (const std::size_t capacity : {std::size_t{0}, std::size_t{4096}, content.size(), content.size() + 100}) {
    SCOPED_TRACE(capacity);
    auto file = openRegularFile(path);
    ASSERT_TRUE(file.ok()) << file.error();
    std::vector<std::uint8_t> head(capacity);
    auto count = readInto(file.value().fd.get(), head.data(), capacity);
    ASSERT_TRUE(count.ok()) << count.error();
    ASSERT_EQ(count.value(), std::min(capacity, content.size()));
    auto rest = readRemainder(file.value().fd.get(), content.size(), content.size());
    ASSERT_TRUE(rest.ok()) << rest.error();
    head.resize(count.value());
    head.insert(head.end(), rest.value().begin(), rest.value().end());
    EXPECT_EQ(head, content);
  }
}

// A file that grows past the limit while it is read (system files report
// no length) fails as one reported too large.
TEST(ReadRemainder, FailsPastTheLimit) {
  TempFolder folder;
  const std::string path = folder.addFile("grown.fits", countingBytes(100 * 1024));
  auto file = openRegularFile(path);
  ASSERT_TRUE(file.ok()) << file.error();
  auto rest = readRemainder(file.value().fd.get(), 100 * 1024 - 1, 100 * 1024 - 1);
  ASSERT_FALSE(rest.ok());
  EXPECT_EQ(rest.error(), "file too large (the limit is 102399 bytes)");
}

// Read where the bytes are in memory already (a file just written is), and
// left to a reader that may wait when the file is not what its length said.
TEST(ReadWholeIfCached, ReadsOnlyAWholeFileOfTheExpectedLength) {
  TempFolder folder;
  const std::vector<std::uint8_t> content = countingBytes(20160);
  const std::string path = folder.addFile("spectrum_1d.fits", content);
  for (const std::size_t capacity : {content.size(), content.size() - 1, content.size() + 1}) {
    SCOPED_TRACE(capacity);
    auto file = openRegularFile(path);
    ASSERT_TRUE(file.ok()) << file.error();
    std::vector<std::uint8_t> bytes(capacity);
    const auto read = readWholeIfCached(file.value().fd.get(), bytes.data(), capacity);
    if (capacity != content.size()) {
      EXPECT_FALSE(read.has_value());
      continue;
    }
    ASSERT_TRUE(read.has_value());
    ASSERT_TRUE(read->ok()) << read->error();
    EXPECT_EQ(read->value().head, content.size());
    EXPECT_TRUE(read->value().rest.empty());
    EXPECT_EQ(bytes, content);
  }
}

TEST(HandingOverFiles, ReadFileHandsOverTheOpenedFile) {
  TempFolder folder;
  const std::string path = folder.addFile("frame.fits", countingBytes(70));
  HandOverReply answer = runCommandHandingOverFiles("read_file", pathArgs(path));
  ASSERT_TRUE(answer.file.has_value()) << answer.reply.text;
  EXPECT_EQ(answer.file->length, 70u);
  EXPECT_GE(answer.file->fd.get(), 0);
}

// Everything that is not a file to hand over answers exactly as runCommand does.
TEST(HandingOverFiles, OtherwiseAnswersAsRunCommand) {
  TempFolder folder;
  folder.addFile("a.fits", "x");
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"read_dir", pathArgs(folder.path())},
      {"read_dir", pathArgs(folder.path() + "/missing")},
      {"read_file", pathArgs(folder.path() + "/missing")},
      {"read_file", pathArgs(folder.path())},
      {"read_file", R"({"path":42})"},
      {"read_file", "{}"},
      {"read_file", R"({"path": )"},
      {"READ_FILE", pathArgs(folder.path() + "/a.fits")},
  };
  for (const auto& [command, args] : calls) {
    SCOPED_TRACE(command + " " + args);
    const HandOverReply handed = runCommandHandingOverFiles(command, args);
    const CommandReply direct = runCommand(command, args);
    EXPECT_FALSE(handed.file.has_value());
    EXPECT_EQ(handed.reply.kind, direct.kind);
    EXPECT_EQ(handed.reply.text, direct.text);
  }
}

}  // namespace
}  // namespace quelmo
