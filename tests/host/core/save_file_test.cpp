// Saving a file the page made: the page offers a name and bytes, never a
// path; the bytes go to the one path the save dialog returned, once, and a
// cancelled dialog writes nothing.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "file_fixtures.h"
#include "router.h"
#include "save_file.h"
#include "test_document.h"

namespace quelmo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

std::string contents(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<std::string> members(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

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
      {R"({"name": "a.csv", "data": "eA==", "path": "/tmp/a.csv"})", "", "", std::string(kPathRefusedText)},
      {R"({"path": "/tmp/a.csv"})", "", "", std::string(kPathRefusedText)},
      {R"({"name": "a.csv", "data": "not base64!"})", "", "", "the data is not base64"},
      {R"({"name": "a.csv", "data": "abcde"})", "", "", "the data is not base64"},
      {R"({"name": 7, "data": "eA=="})", "", "", "the save call needs a text name and text data"},
      {R"({"name": "a.csv"})", "", "", "the save call needs a text name and text data"},
      {R"([1])", "", "", "the save call needs a record with name and data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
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

  auto saved = save.finish(chosen);
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(saved.value(), std::optional<std::string>("chosen.png"));
  EXPECT_EQ(contents(chosen), "figure bytes");

  // A second answer, to any path, is refused and writes nothing.
  for (const std::string& again : {other, chosen}) {
    auto refused = save.finish(again);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("refused"), std::string::npos) << refused.error();
  }
  EXPECT_EQ(members(folder.path()), std::vector<std::string>{"chosen.png"});
  EXPECT_EQ(contents(chosen), "figure bytes");
}

TEST(PendingSave, ACancelledDialogWritesNothingThenOrLater) {
  testing::TempFolder folder;
  PendingSave save = pendingOf("table");
  auto cancelled = save.finish(std::nullopt);
  ASSERT_TRUE(cancelled.ok()) << cancelled.error();
  EXPECT_EQ(cancelled.value(), std::nullopt);
  EXPECT_FALSE(save.finish(folder.path() + "/late.csv").ok());
  EXPECT_TRUE(members(folder.path()).empty());
}

TEST(PendingSave, ReplacesAnExistingFileAndReportsWhatFails) {
  testing::TempFolder folder;
  const std::string existing = folder.addFile("old.csv", std::string("a much longer older content"));
  auto replaced = pendingOf("new").finish(existing);
  ASSERT_TRUE(replaced.ok()) << replaced.error();
  EXPECT_EQ(contents(existing), "new");

  // path → errno of the failure
  const struct {
    std::string path;
    int error;
  } failures[] = {
      {folder.path() + "/missing/x.csv", ENOENT},
      {folder.addFolder("a folder"), EISDIR},
      {std::string("nul\0byte", 8), EINVAL},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.path);
    auto failed = pendingOf("x").finish(f.path);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), testing::expectedOsError(f.error));
  }
}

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
  const Route save = routeRequest(page.table(), saveCall(R"({"command": "save_file", "args": {"name": "a.csv", "data": "YWI="}})"));
  ASSERT_EQ(save.kind, Route::Kind::SaveFile);
  EXPECT_EQ(save.save.suggestedName, "a.csv");
  EXPECT_EQ(save.save.bytes, (Bytes{'a', 'b'}));

  const Route named = routeRequest(page.table(), saveCall(R"({"command": "save_file", "args": {"name": "a", "data": "", "path": "/etc/passwd"}})"));
  ASSERT_EQ(named.kind, Route::Kind::Answer);
  EXPECT_EQ(named.answer.status, 400);
  EXPECT_EQ(std::string(named.answer.body.begin(), named.answer.body.end()), kPathRefusedText);

  const Route other = routeRequest(page.table(), saveCall(R"({"command": "read_file", "args": {"path": "/etc/passwd"}})"));
  EXPECT_EQ(other.kind, Route::Kind::Answer);

  EXPECT_EQ(callByteLimit("/.bridge/save"), kMaxSaveCallBytes);
  EXPECT_EQ(callByteLimit("/.bridge/invoke"), kMaxCallBytes);
  std::string large = R"({"command": "save_file", "args": {"name": "a", "data": ")" +
                      std::string(kMaxCallBytes + 4, 'A') + "\"}}";
  EXPECT_EQ(routeRequest(page.table(), saveCall(large)).kind, Route::Kind::SaveFile);
  Request foreign = saveCall(large);
  foreign.fromOwnPage = false;
  EXPECT_EQ(routeRequest(page.table(), foreign).answer.status, 403);
}

TEST(Router, AnswersASaveWithTheNameNullOrTheFailure) {
  const auto body = [](const Response& r) { return std::string(r.body.begin(), r.body.end()); };
  EXPECT_EQ(body(saveResponse(std::optional<std::string>("frame.png"))), "\"frame.png\"");
  EXPECT_EQ(body(saveResponse(std::optional<std::string>())), "null");
  const Response failed = saveResponse(Failure{"No space left on device (os error 28)"});
  EXPECT_EQ(failed.status, 400);
  EXPECT_EQ(body(failed), "No space left on device (os error 28)");
}

}  // namespace
}  // namespace quelmo
