// Saving a file the page made: the page offers a name and bytes, never a
// path; the bytes go to the one path the save dialog returned, once, and a
// cancelled dialog writes nothing.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "file_descriptor.h"
#include "file_fixtures.h"
#include "router.h"
#include "save_file.h"
#include "small_file_system.h"
#include "test_document.h"

namespace quelmo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// Reads a whole file as bytes, or an empty string if it cannot be opened.
std::string contents(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Lists the bare names of a folder's members in directory_iterator's order. Callers compare only
// empty, single-name or counted lists, where order cannot matter.
std::vector<std::string> members(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

// Wraps text as the bytes of a pending save that suggests figure.png. The target path is passed to
// finish separately.
PendingSave pendingOf(const std::string& text) {
  return PendingSave(SaveRequest{"figure.png", Bytes(text.begin(), text.end())});
}

TEST(SaveRequest, TakesANameAndBase64DataOnly) {
  // record → suggested name and bytes, or the failure
  const struct {
    std::string args;
    std::string name;
    std::string bytes;
    std::string failure;
  } cases[] = {
      {R"({"name": "frame.png", "data": "iVBORw0KGgo="})", "frame.png", "\x89PNG\r\n\x1a\n", ""},
      {R"({"name": "a.csv", "data": "YWI"})", "a.csv", "ab", ""},
      {R"({"name": "empty.csv", "data": ""})", "empty.csv", "", ""},
      {R"({"name": "../../home/me/.bashrc", "data": "eA=="})", ".bashrc", "x", ""},
      {R"({"name": "/", "data": "eA=="})", "export", "x", ""},
      {R"({"name": "..", "data": "eA=="})", "export", "x", ""},
      // Control characters and direction marks are dropped, other text kept.
      {R"({"name": "a\nb\u001b[31m\u0007.csv", "data": "eA=="})", "ab[31m.csv", "x", ""},
      {R"({"name": "rep\u202Evsc.exe", "data": "eA=="})", "repvsc.exe", "x", ""},
      {R"({"name": "\u2066\u200Fx\u0085\u2028y\u2069.png", "data": "eA=="})", "xy.png", "x", ""},
      {R"({"name": "Nordlicht 557,7 nm – Å.csv", "data": "eA=="})", "Nordlicht 557,7 nm – Å.csv", "x", ""},
      {R"({"name": "\u0000\r\t", "data": "eA=="})", "export", "x", ""},
      {R"({"name": "a.csv", "data": "eA==", "path": "/tmp/a.csv"})", "", "", std::string(kPathRefusedText)},
      {R"({"path": "/tmp/a.csv"})", "", "", std::string(kPathRefusedText)},
      {R"({"name": "a.csv", "data": "not base64!"})", "", "", "the data is not base64"},
      {R"({"name": "a.csv", "data": "abcde"})", "", "", "the data is not base64"},
      {R"({"name": 7, "data": "eA=="})", "", "", "the save call needs a text name and text data"},
      {R"({"name": "a.csv"})", "", "", "the save call needs a text name and text data"},
      {R"([1])", "", "", "the save call needs a record with name and data"},
  };
  // A case with an empty failure must decode; the others must fail with exactly their text. Only
  // the last path component of a name is kept: "../../home/me/.bashrc" becomes ".bashrc". A name
  // that leaves nothing usable, such as "/", "..", or only control characters, becomes "export".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    // Unpadded base64 is accepted: "YWI" gives "ab". "abcde" leaves a single character over and is
    // refused. A "path" key is refused even beside a valid name and data.
    auto request = decodeSaveRequest(c.args);
    if (!c.failure.empty()) {
      ASSERT_FALSE(request.ok());
      EXPECT_EQ(request.error(), c.failure);
      continue;
    }
    ASSERT_TRUE(request.ok()) << request.error();
    EXPECT_EQ(request.value().suggestedName, c.name);
    EXPECT_EQ(std::string(request.value().bytes.begin(), request.value().bytes.end()), c.bytes);
  }
}

TEST(PendingSave, WritesOnlyToThePathTheDialogReturnedAndOnlyOnce) {
  testing::TempFolder folder;
  const std::string chosen = folder.path() + "/chosen.png";
  const std::string other = folder.path() + "/other.png";
  PendingSave save = pendingOf("figure bytes");

  // finish returns the saved file's name, not the full path.
  auto saved = save.finish(chosen);
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(saved.value(), std::optional<std::string>("chosen.png"));
  EXPECT_EQ(contents(chosen), "figure bytes");

  // A second answer, to any path, is refused and writes nothing.
  for (const std::string& again : {other, chosen}) {
    // Once one answer is given, every further finish fails with text that contains "refused", even
    // for the same path.
    auto refused = save.finish(again);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("refused"), std::string::npos) << refused.error();
  }
  // Only chosen.png exists, and it still holds its first content.
  EXPECT_EQ(members(folder.path()), std::vector<std::string>{"chosen.png"});
  EXPECT_EQ(contents(chosen), "figure bytes");
}

TEST(PendingSave, ACancelledDialogWritesNothingThenOrLater) {
  testing::TempFolder folder;
  PendingSave save = pendingOf("table");
  // A cancel succeeds with no name, yet it still uses up the pending save.
  auto cancelled = save.finish(std::nullopt);
  ASSERT_TRUE(cancelled.ok()) << cancelled.error();
  EXPECT_EQ(cancelled.value(), std::nullopt);
  // So a later path is refused too.
  EXPECT_FALSE(save.finish(folder.path() + "/late.csv").ok());
  EXPECT_TRUE(members(folder.path()).empty());
}

TEST(PendingSave, ReplacesAnExistingFileAndReportsWhatFails) {
  testing::TempFolder folder;
  const std::string existing = folder.addFile("old.csv", std::string("a much longer older content"));
  // 0640 is set first, so the check below can tell the old file's mode from a default one.
  fs::permissions(existing, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // The new content is shorter than the old, so it must not keep the old file's tail.
  auto replaced = pendingOf("new").finish(existing);
  ASSERT_TRUE(replaced.ok()) << replaced.error();
  EXPECT_EQ(contents(existing), "new");
  // The replacement keeps the old file's permissions.
  EXPECT_EQ(fs::status(existing).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // path → the reason after "Could not save “name”: "
  const struct {
    std::string path;
    std::string reason;
  } failures[] = {
      {folder.path() + "/missing/x.csv", testing::expectedOsError(ENOENT)},
      {folder.addFolder("a folder"), std::string(kNotRegularText)},
      {std::string("nul\0byte", 8), testing::expectedOsError(EINVAL)},
  };
  // The expected text is built with saveFailedText from the target's file name and the reason. The
  // NUL path keeps its eight bytes because it is built with an explicit length, and having no
  // separator, its whole text is the file name.
  for (const auto& f : failures) {
    SCOPED_TRACE(f.path);
    auto failed = pendingOf("x").finish(f.path);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), saveFailedText(fs::path(f.path).filename(), f.reason));
  }
  // Only old.csv and "a folder" remain: none of the failed saves left a part file behind.
  EXPECT_EQ(members(folder.path()).size(), 2u);
}

// What a save onto each kind of target leaves: a link is not followed, a
// named pipe is not opened, nothing but a regular file is written.
TEST(PendingSave, WritesOnlyRegularFilesAndNeverFollowsALink) {
  testing::TempFolder folder;
  const std::string out = folder.addFolder("out");
  const std::string elsewhere = folder.addFolder("elsewhere");
  const std::string outside = folder.addFile("elsewhere/x.csv", std::string("kept outside"));
  // Both links are relative. dangling points at a file that does not exist, so a save that
  // followed it would create new.csv in elsewhere.
  const std::string link = folder.addLink("out/link.csv", "../elsewhere/x.csv");
  const std::string dangling = folder.addLink("out/dangling.csv", "../elsewhere/new.csv");
  const std::string pipe = out + "/pipe.csv";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // A reader on the pipe: a save that wrongly opened it would not block,
  // and what it wrote would be there to read.
  FileDescriptor reader(open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  // Opening the pipe read-only and nonblocking succeeds at once, even with no writer.
  ASSERT_TRUE(reader.valid());

  // target → the reason of the refusal
  const struct {
    std::string path;
    std::string_view reason;
  } cases[] = {
      {link, kLinkRefusedText},
      {dangling, kLinkRefusedText},
      {pipe, kNotRegularText},
  };
  // Each target is refused by name, with the reason that fits its kind.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto refused = pendingOf("page bytes").finish(c.path);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), saveFailedText(fs::path(c.path).filename(), std::string(c.reason)));
  }
  // The link's destination keeps its content.
  EXPECT_EQ(contents(outside), "kept outside");
  // elsewhere holds only x.csv, so the dangling link did not create new.csv.
  EXPECT_EQ(members(elsewhere), std::vector<std::string>{"x.csv"});
  EXPECT_TRUE(fs::is_symlink(link) && fs::is_symlink(dangling));
  char unread[16];
  // The nonblocking read gets 0 (end of file) because no writer has the pipe open; bytes a save
  // had written would be read here instead.
  EXPECT_EQ(read(reader.get(), unread, sizeof unread), 0);
  // out still holds just the two links and the pipe.
  EXPECT_EQ(members(out).size(), 3u);
}

TEST(PendingSave, AFullDiskLeavesTheOldFileWholeAndNoPartialOne) {
  testing::SmallFileSystem small(64);
  // Skipped where the small file system cannot be set up; the reason is printed.
  if (!small.available()) GTEST_SKIP() << small.unavailableReason();
  const std::string old = small.path() + "/table.csv";
  std::ofstream(old) << "the old table";
  // 256u << 10 is 262144 bytes of 'x'.
  PendingSave save(SaveRequest{"suggested.csv", Bytes(256u << 10, 'x')});

  auto failed = save.finish(old);
  ASSERT_FALSE(failed.ok());
  // The failure names the target's file name, with the system's ENOSPC text.
  EXPECT_EQ(failed.error(), saveFailedText("table.csv", testing::expectedOsError(ENOSPC)));
  // The old file keeps its content and no part file is left, so the write went elsewhere before it
  // could replace the target.
  EXPECT_EQ(contents(old), "the old table");
  EXPECT_EQ(members(small.path()), std::vector<std::string>{"table.csv"});
}

// Builds a POST to the save endpoint, marked as sent by the served page.
Request saveCall(std::string body) {
  Request request;
  request.method = "POST";
  request.path = "/.bridge/save";
  request.body = std::move(body);
  request.fromOwnPage = true;
  return request;
}

TEST(Router, RoutesASaveWithItsOwnLimitAndNeverAPath) {
  static const testing::TestDocument page(
      std::vector{std::pair<std::string, std::string>{"/index.html", "<p>page</p>"}});
  // The save route decodes "YWI=" to 'a' and 'b' and keeps the suggested name.
  const Route save = routeRequest(page.table(), saveCall(R"({"command": "save_file", "args": {"name": "a.csv", "data": "YWI="}})"));
  ASSERT_EQ(save.kind, Route::Kind::SaveFile);
  EXPECT_EQ(save.save.suggestedName, "a.csv");
  EXPECT_EQ(save.save.bytes, (Bytes{'a', 'b'}));

  // A path in the args is refused at the router with 400 and the same text decodeSaveRequest
  // gives.
  const Route named = routeRequest(page.table(), saveCall(R"({"command": "save_file", "args": {"name": "a", "data": "", "path": "/etc/passwd"}})"));
  ASSERT_EQ(named.kind, Route::Kind::Answer);
  EXPECT_EQ(named.answer.status, 400);
  EXPECT_EQ(std::string(named.answer.body.begin(), named.answer.body.end()), kPathRefusedText);

  // A read_file call sent to the save endpoint is answered and never run as a read.
  const Route other = routeRequest(page.table(), saveCall(R"({"command": "read_file", "args": {"path": "/etc/passwd"}})"));
  EXPECT_EQ(other.kind, Route::Kind::Answer);

  // Each endpoint has its own body limit.
  EXPECT_EQ(callByteLimit("/.bridge/save"), kMaxSaveCallBytes);
  EXPECT_EQ(callByteLimit("/.bridge/invoke"), kMaxCallBytes);
  // kMaxCallBytes + 4 characters of data are already past the invoke limit, yet the call still
  // routes as a save.
  std::string large = R"({"command": "save_file", "args": {"name": "a", "data": ")" +
                      std::string(kMaxCallBytes + 4, 'A') + "\"}}";
  EXPECT_EQ(routeRequest(page.table(), saveCall(large)).kind, Route::Kind::SaveFile);
  // A call past the limit is told the file's limit, the one number the
  // README gives too.
  const Route tooLarge = routeRequest(page.table(), saveCall(std::string(kMaxSaveCallBytes + 1, ' ')));
  EXPECT_EQ(tooLarge.answer.status, 413);
  EXPECT_EQ(std::string(tooLarge.answer.body.begin(), tooLarge.answer.body.end()),
            "the file is too large to save (the limit is 64 MiB)");
  // (kMaxSaveBytes + 3) / 3 × 4 base64 characters decode to at least kMaxSaveBytes + 1 bytes. For
  // example, with a limit of 6 this gives 12 characters and 9 bytes. So decodeSaveRequest itself
  // refuses the data as too large.
  const auto oversized = decodeSaveRequest(R"({"name": "a", "data": ")" + std::string((kMaxSaveBytes + 3) / 3 * 4, 'A') + "\"}");
  ASSERT_FALSE(oversized.ok());
  EXPECT_EQ(oversized.error(), saveTooLargeText());
  Request foreign = saveCall(large);
  foreign.fromOwnPage = false;
  // The same large call from another page is refused with 403.
  EXPECT_EQ(routeRequest(page.table(), foreign).answer.status, 403);
}

TEST(Router, AnswersASaveWithTheNameNullOrTheFailure) {
  const auto body = [](const Response& r) { return std::string(r.body.begin(), r.body.end()); };
  // A saved name answers as a JSON string, and a cancelled dialog as null.
  EXPECT_EQ(body(saveResponse(std::optional<std::string>("frame.png"))), "\"frame.png\"");
  EXPECT_EQ(body(saveResponse(std::optional<std::string>())), "null");
  const Response failed = saveResponse(Failure{saveFailedText("chosen.csv", "No space left on device (os error 28)")});
  // A failure answers 400 with the full saveFailedText message as its plain body.
  EXPECT_EQ(failed.status, 400);
  EXPECT_EQ(body(failed), "Could not save “chosen.csv”: No space left on device (os error 28)");
}

}  // namespace
}  // namespace quelmo
