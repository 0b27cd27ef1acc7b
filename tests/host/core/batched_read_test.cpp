// read_files: several members of a listed folder in one answer, each with
// its own failure, as the page indexes a folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "file_fixtures.h"

namespace quelmo {
namespace {

using nlohmann::json;
using testing::expectedOsError;
using testing::TempFolder;

// Building the record through nlohmann::json handles all escaping of the folder and the names.
std::string batchArgs(const std::string& folder, const std::vector<std::string>& names) {
  return json{{"folder", folder}, {"names", names}}.dump();
}

std::string pathArgs(const std::string& path) { return json{{"path", path}}.dump(); }

// What the page makes of an answer: per name its bytes, "failure: text" or "apart".
std::vector<std::string> unpack(const std::vector<std::uint8_t>& answer) {
  // The answer has three parts: the member bytes, then a JSON manifest, then the manifest length
  // in four little-endian bytes at the very end. For example, a tail of 2A 00 00 00 means a
  // 42-byte manifest that ends just before those four bytes.
  EXPECT_GE(answer.size(), 4u);
  std::uint32_t manifestLength = 0;
  // Byte i of the tail is shifted left by 8*i, which assembles a little-endian value.
  for (int i = 0; i < 4; ++i) manifestLength |= std::uint32_t{answer[answer.size() - 4 + i]} << (8 * i);
  // The manifest starts manifestLength+4 bytes before the end; everything before that offset is
  // member data.
  const std::size_t manifestStart = answer.size() - 4 - manifestLength;
  const json manifest = json::parse(answer.begin() + manifestStart, answer.end() - 4);
  std::vector<std::string> members;
  // Records come in the same order as the requested names. Each holds either a failure text, an
  // "apart" marker, or an offset and length into the data area.
  for (const json& record : manifest) {
    if (record.contains("failure")) {
      members.push_back("failure: " + record["failure"].get<std::string>());
    } else if (record.contains("apart")) {
      members.push_back("apart");
    } else {
      const std::size_t offset = record["offset"];
      // Every member must start on a kBatchAlignment boundary and must end before the manifest
      // begins.
      EXPECT_EQ(offset % kBatchAlignment, 0u);
      EXPECT_LE(offset + record["length"].get<std::size_t>(), manifestStart);
      members.emplace_back(answer.begin() + offset, answer.begin() + offset + record["length"].get<std::size_t>());
    }
  }
  return members;
}

// read_files serves only a folder that read_dir has listed into the same ListedFolders, so the
// folder is listed first.
CommandReply listAndRead(ListedFolders& listed, const std::string& folder, const std::vector<std::string>& names) {
  EXPECT_EQ(runCommand("read_dir", pathArgs(folder), &listed).kind, CommandReply::Kind::Json);
  return runCommand("read_files", batchArgs(folder, names), &listed);
}

// Nine names are checked in request order. Found files give their bytes, and the empty file gives
// an empty member. A missing name gives ENOENT and a subfolder gives EISDIR. "../a_1d.fits", ".."
// and the empty name are each refused with EINVAL. The repeated name is answered again in full.
TEST(ReadFiles, AnswersEachNameInOrderWithItsOwnFailure) {
  TempFolder folder;
  folder.addFile("b_1d.fits", "second");
  // A 30-byte first member leaves the next offset off any round boundary, so the alignment check
  // in unpack is exercised.
  folder.addFile("a_1d.fits", "first, longer than eight bytes");
  folder.addFile("empty_1d.fits", "");
  folder.addFolder("sub");
  ListedFolders listed;
  const CommandReply reply = listAndRead(listed, folder.path(),
                                         {"a_1d.fits", "missing_1d.fits", "b_1d.fits", "sub", "empty_1d.fits",
                                          "../a_1d.fits", "..", "", "a_1d.fits"});
  ASSERT_EQ(reply.kind, CommandReply::Kind::Bytes) << reply.text;
  EXPECT_EQ(unpack(reply.bytes), (std::vector<std::string>{
                                     "first, longer than eight bytes", "failure: " + expectedOsError(ENOENT),
                                     "second", "failure: " + expectedOsError(EISDIR), "",
                                     "failure: " + expectedOsError(EINVAL), "failure: " + expectedOsError(EINVAL),
                                     "failure: " + expectedOsError(EINVAL), "first, longer than eight bytes"}));
}

// Between the listing and the read, one member changed and one went away:
// each is read as it is now, as read_file would.
TEST(ReadFiles, ReadsMembersAsTheyAreWhenRead) {
  TempFolder folder;
  const std::string grown = folder.addFile("grown_1d.fits", "old");
  const std::string gone = folder.addFile("gone_1d.fits", "here");
  ListedFolders listed;
  ASSERT_EQ(runCommand("read_dir", pathArgs(folder.path()), &listed).kind, CommandReply::Kind::Json);
  // The file is rewritten after the listing, so the answer must reflect its new length and not
  // what it was when listed.
  folder.addFile("grown_1d.fits", "new and longer");
  std::filesystem::remove(gone);
  const CommandReply reply = runCommand("read_files", batchArgs(folder.path(), {"grown_1d.fits", "gone_1d.fits"}), &listed);
  ASSERT_EQ(reply.kind, CommandReply::Kind::Bytes) << reply.text;
  EXPECT_EQ(unpack(reply.bytes), (std::vector<std::string>{"new and longer", "failure: " + expectedOsError(ENOENT)}));
  // A single read_file of the same path gives the same length, so the batched read and the single
  // read agree.
  EXPECT_EQ(runCommand("read_file", pathArgs(grown)).bytes.size(), std::strlen("new and longer"));
}

// A member that would take the answer beyond its bound is left for a read
// of its own, unread; the members after it still come.
TEST(ReadFiles, LeavesAMemberBeyondTheAnswersBoundApart) {
  // The large file is made sparse at exactly kMaxBatchBytes with truncate, so it costs no disk
  // space. It cannot fit beside the other members, so it is marked apart without being read, while
  // the small member after it still comes.
  TempFolder folder;
  const std::string large = folder.addFile("large_1d.fits", "");
  ASSERT_EQ(truncate(large.c_str(), static_cast<off_t>(kMaxBatchBytes)), 0);
  folder.addFile("small_1d.fits", "small");
  ListedFolders listed;
  const CommandReply reply = listAndRead(listed, folder.path(), {"small_1d.fits", "large_1d.fits", "small_1d.fits"});
  ASSERT_EQ(reply.kind, CommandReply::Kind::Bytes) << reply.text;
  EXPECT_EQ(unpack(reply.bytes), (std::vector<std::string>{"small", "apart", "small"}));
}

TEST(ReadFiles, ReadsOnlyAFolderListedBefore) {
  TempFolder folder;
  folder.addFile("a_1d.fits", "a");
  const std::string sub = folder.addFolder("sub");
  ListedFolders listed;
  // With no registry at all and with an empty one, the refusal text is the same.
  for (ListedFolders* registry : {static_cast<ListedFolders*>(nullptr), &listed}) {
    const CommandReply reply = runCommand("read_files", batchArgs(folder.path(), {"a_1d.fits"}), registry);
    EXPECT_EQ(reply.kind, CommandReply::Kind::Failure);
    EXPECT_EQ(reply.text, "refused: read_files reads only a folder that read_dir has listed");
  }
  // Neither a failed listing nor a listed subfolder lists its parent.
  runCommand("read_dir", pathArgs(folder.path() + "/missing"), &listed);
  // Listing the subfolder does not authorize its parent.
  runCommand("read_dir", pathArgs(sub), &listed);
  EXPECT_EQ(runCommand("read_files", batchArgs(folder.path(), {"a_1d.fits"}), &listed).kind, CommandReply::Kind::Failure);
  EXPECT_EQ(listAndRead(listed, folder.path(), {"a_1d.fits"}).kind, CommandReply::Kind::Bytes);
}

// The folder is listed first, so each failure comes from decoding the record. A missing folder
// key, a missing names key, a non-string name, and kMaxBatchNames+1 names are each refused with
// the key and the reason; the expected text puts that bound at 1024.
TEST(ReadFiles, UndecodableRecordsFailWithoutReading) {
  TempFolder folder;
  ListedFolders listed;
  runCommand("read_dir", pathArgs(folder.path()), &listed);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"names":[]})", "invalid args `folder` for command `read_files`: command read_files missing required key folder"},
      {json{{"folder", folder.path()}}.dump(),
       "invalid args `names` for command `read_files`: command read_files missing required key names"},
      {json{{"folder", folder.path()}, {"names", {"a", 1}}}.dump(),
       "invalid args `names` for command `read_files`: [json.exception.type_error.302] type must be string, but is "
       "number"},
      {batchArgs(folder.path(), std::vector<std::string>(kMaxBatchNames + 1, "a")),
       "invalid args `names` for command `read_files`: more than 1024 names"},
  };
  for (const auto& [args, failure] : cases) {
    // Only the first 80 characters go into the trace, because the last record holds more than a
    // thousand names.
    SCOPED_TRACE(args.substr(0, 80));
    const CommandReply reply = runCommand("read_files", args, &listed);
    EXPECT_EQ(reply.kind, CommandReply::Kind::Failure);
    EXPECT_EQ(reply.text, failure);
  }
}

// Handed to the page's process, the answer is a file of memory alone that
// holds the same bytes and can no longer be written.
TEST(ReadFiles, HandsOverTheSameAnswerAsASealedMemoryFile) {
  TempFolder folder;
  folder.addFile("a_1d.fits", "spectrum");
  ListedFolders listed;
  // The same request is made twice: once answered directly and once as a handed-over file, so
  // their bytes can be compared.
  const CommandReply direct = listAndRead(listed, folder.path(), {"a_1d.fits", "missing_1d.fits"});
  HandOverReply handed = runCommandHandingOverFiles("read_files", batchArgs(folder.path(), {"a_1d.fits", "missing_1d.fits"}), &listed);
  ASSERT_TRUE(handed.file.has_value()) << handed.reply.text;
  ASSERT_EQ(handed.file->length, direct.bytes.size());
  std::vector<std::uint8_t> read(handed.file->length);
  // The whole file is read from offset 0 with pread, which uses no file position that could affect
  // the comparison.
  ASSERT_EQ(pread(handed.file->fd.get(), read.data(), read.size(), 0), static_cast<ssize_t>(read.size()));
  EXPECT_EQ(read, direct.bytes);
  // A negative result means the sealed file refuses any further write.
  EXPECT_LT(pwrite(handed.file->fd.get(), "x", 1, 0), 0);
  // The folder ".../x" was never listed, so the refusal comes back as a failure reply rather than
  // a file.
  EXPECT_EQ(runCommandHandingOverFiles("read_files", batchArgs(folder.path() + "/x", {"a"}), &listed).reply.kind,
            CommandReply::Kind::Failure);
}

}  // namespace
}  // namespace quelmo
