// The movie's calls as the host reads them, the table of open movies, and
// the part file that becomes the chosen file only when the movie is whole.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "file_fixtures.h"
#include "movie_export.h"
#include "router.h"
#include "test_document.h"

namespace quelmo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Lists the bare names of a folder's members in whatever order directory_iterator gives. Callers
// compare only against empty or one-name lists, where order cannot matter.
std::vector<std::string> members(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

// Reads a whole file as bytes. A file that cannot be opened yields an empty string.
std::string contents(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(MovieCall, OpensWithAnEvenSizeAndAPlaybackStepOnly) {
  // Only the last component of the page's name is kept, as the expected baseName
  // "night_movie_1-61" shows.
  const auto opened = decodeMovieCall(kMovieOpenCommand,
                                      json::parse(R"({"name": "folder/night_movie_1-61", "width": 1280, "height": 720, "frameMilliseconds": 333})"));
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(opened.value().op, MovieCall::Op::Open);
  EXPECT_EQ(opened.value().spec.baseName, "night_movie_1-61");
  // 1280 pixels × 3 bytes gives 3840 bytes, already a multiple of four, so no row is padded: 3840
  // × 720 bytes per frame.
  EXPECT_EQ(frameBytes(opened.value().spec), 1280u * 720 * 3);
  // Rows of packed RGB padded to four bytes: 1282 pixels take 3848 bytes, not 3846.
  const auto odd = decodeMovieCall(kMovieOpenCommand, json::parse(R"({"name": "m", "width": 1282, "height": 2, "frameMilliseconds": 200})"));
  // 3848 × 2 = 7696 bytes. The padding is added to every row, not once per frame.
  EXPECT_EQ(frameBytes(odd.value().spec), 3848u * 2);
  // The rate stays an unreduced fraction of 1000 over the frame's milliseconds: 333 ms gives
  // 1000/333.
  const FrameRate rate = frameRate(opened.value().spec);
  EXPECT_EQ(std::make_pair(rate.numerator, rate.denominator), std::make_pair(1000, 333));

  // record → why it is refused
  const struct {
    const char* args;
    const char* failure;
  } refused[] = {
      {R"({"name": "m", "width": 1281, "height": 720, "frameMilliseconds": 200})", "a movie's width and height are even numbers from 2 to 8192"},
      {R"({"name": "m", "width": 0, "height": 720, "frameMilliseconds": 200})", "a movie's width and height are even numbers from 2 to 8192"},
      {R"({"name": "m", "width": 8192, "height": 4096, "frameMilliseconds": 200})", "a movie's frame is too large (the limit is 64 MiB)"},
      {R"({"name": "m", "width": 64, "height": 64, "frameMilliseconds": 0})", "a movie's frame lasts from 10 to 60000 ms"},
      {R"({"name": "m", "width": 64, "height": 64, "frameMilliseconds": 2.5})", "a movie's frame lasts from 10 to 60000 ms"},
      {R"({"width": 64, "height": 64, "frameMilliseconds": 200})", "a movie needs a text name"},
      {R"({"name": "m", "width": 64, "height": 64, "frameMilliseconds": 200, "path": "/tmp/x.mp4"})",
       "refused: the page cannot name a path; the host's save dialog chooses it"},
      {"[]", "a movie call needs a record"},
  };
  // Each record must fail with exactly its text. The 8192 × 4096 record passes the even-size rule,
  // but 8192 × 4096 × 3 = 100663296 bytes is over 64 MiB (67108864 bytes). A fractional 2.5 ms is
  // refused as well as 0.
  for (const auto& r : refused) {
    SCOPED_TRACE(r.args);
    const auto call = decodeMovieCall(kMovieOpenCommand, json::parse(r.args));
    ASSERT_FALSE(call.ok());
    EXPECT_EQ(call.error(), r.failure);
  }
}

TEST(MovieCall, FramesFinishAndCancelNameAnOpenMovie) {
  // The base64 "AAECAw==" carries the four bytes 0 to 3, as the expected frame shows.
  const auto frame = decodeMovieCall(kMovieFrameCommand, json::parse(R"({"movie": 3, "data": "AAECAw=="})"));
  ASSERT_TRUE(frame.ok()) << frame.error();
  EXPECT_EQ(frame.value().op, MovieCall::Op::Frame);
  EXPECT_EQ(frame.value().movie, 3u);
  EXPECT_EQ(frame.value().frame, (std::vector<std::uint8_t>{0, 1, 2, 3}));
  // Finish and cancel need only the movie number.
  EXPECT_EQ(decodeMovieCall(kMovieFinishCommand, json::parse(R"({"movie": 3})")).value().op, MovieCall::Op::Finish);
  EXPECT_EQ(decodeMovieCall(kMovieCancelCommand, json::parse(R"({"movie": 3})")).value().op, MovieCall::Op::Cancel);

  // command, record → why it is refused
  const struct {
    std::string_view command;
    const char* args;
    const char* failure;
  } refused[] = {
      {kMovieFrameCommand, R"({"movie": -1, "data": ""})", "the call names no open movie"},
      {kMovieFinishCommand, R"({"movie": "1"})", "the call names no open movie"},
      {kMovieFrameCommand, R"({"movie": 1})", "a frame needs its pixels as base64 text"},
      {kMovieFrameCommand, R"({"movie": 1, "data": "a*b="})", "the data is not base64"},
      {"read_file", R"({"movie": 1})", "not a movie call: read_file"},
  };
  // The movie number must be a nonnegative JSON number: -1 and the string "1" fail alike. A
  // command outside the movie set is named in its failure.
  for (const auto& r : refused) {
    SCOPED_TRACE(r.args);
    const auto call = decodeMovieCall(r.command, json::parse(r.args));
    ASSERT_FALSE(call.ok());
    EXPECT_EQ(call.error(), r.failure);
  }
}

TEST(MovieSessions, HandOutEachMovieByItsNumberUntilTaken) {
  // This sink accepts every frame and finishes at once, so the table's bookkeeping is tested
  // without any encoder behind it.
  struct NoSink : MovieSink {
    Result<std::size_t> push(std::vector<std::uint8_t>) override { return std::size_t{1}; }
    Result<std::string> finish() override { return std::string("m.mp4"); }
  };
  MovieSessions sessions;
  const auto first = sessions.add(std::make_shared<NoSink>());
  const auto second = sessions.add(std::make_shared<NoSink>());
  // add hands out a distinct number for each sink it is given.
  EXPECT_NE(first, second);
  EXPECT_NE(sessions.find(first), nullptr);
  // take removes the entry and returns it. After that, find and take of that number both give
  // null, while other entries stay.
  EXPECT_NE(sessions.take(first), nullptr);
  EXPECT_EQ(sessions.find(first), nullptr);
  EXPECT_EQ(sessions.take(first), nullptr);
  EXPECT_NE(sessions.find(second), nullptr);
}

TEST(PartFile, BecomesTheTargetWhenWholeAndLeavesNothingWhenDropped) {
  testing::TempFolder folder;
  const std::string target = folder.path() + "/night.mp4";
  {
    // beside creates the part file in the target's own folder under another name, so the target
    // itself does not appear while the part is written.
    auto part = PartFile::beside(target);
    ASSERT_TRUE(part.ok()) << part.error();
    ASSERT_EQ(write(part.value().fd(), "movie", 5), 5);
    EXPECT_FALSE(fs::exists(target));
    // The part file is the folder's only member while it lives.
    EXPECT_EQ(members(folder.path()).size(), 1u);
  }
  // Leaving the scope without renameOver removes the part file, so the folder is empty again.
  EXPECT_TRUE(members(folder.path()).empty());

  const std::string existing = folder.addFile("old.mp4", std::string("an older movie"));
  auto part = PartFile::beside(existing);
  ASSERT_TRUE(part.ok()) << part.error();
  ASSERT_EQ(write(part.value().fd(), "new", 3), 3);
  // Writing to the part leaves the existing target untouched until renameOver.
  EXPECT_EQ(contents(existing), "an older movie");
  // renameOver puts the part in the target's place and returns the target's file name, not its
  // full path.
  const auto renamed = part.value().renameOver();
  ASSERT_TRUE(renamed.ok()) << renamed.error();
  EXPECT_EQ(renamed.value(), "old.mp4");
  EXPECT_EQ(contents(existing), "new");
  // No part file is left beside the replaced target.
  EXPECT_EQ(members(folder.path()), std::vector<std::string>{"old.mp4"});

  // A link is never followed, nor anything but a regular file replaced.
  const std::string link = folder.path() + "/link.mp4";
  fs::create_symlink(existing, link);
  // beside checks the target before creating anything. A link is refused even though it points at
  // a regular file.
  EXPECT_EQ(PartFile::beside(link).error(), "it is a symbolic link, and a save never follows one");
  EXPECT_EQ(PartFile::beside(folder.addFolder("a folder")).error(), "it is not a regular file");
  // A missing parent folder fails with the system's own ENOENT text.
  EXPECT_EQ(PartFile::beside(folder.path() + "/missing/x.mp4").error(), testing::expectedOsError(ENOENT));
}

// Builds a POST to the movie endpoint, marked as sent by the served page. Tests change single
// fields of it to reach the refusals.
Request movieCall(std::string body) {
  Request request;
  request.method = "POST";
  request.path = "/.bridge/movie";
  request.body = std::move(body);
  request.fromOwnPage = true;
  return request;
}

TEST(Router, RoutesTheMovieCallsWithAFramesLimit) {
  static const testing::TestDocument page(
      std::vector{std::pair<std::string, std::string>{"/index.html", "<p>page</p>"}});
  // "YWI=" carries the bytes 'a' and 'b', as the expected frame shows.
  const Route frame = routeRequest(page.table(), movieCall(R"({"command": "movie_frame", "args": {"movie": 1, "data": "YWI="}})"));
  ASSERT_EQ(frame.kind, Route::Kind::Movie);
  EXPECT_EQ(frame.movie.frame, (std::vector<std::uint8_t>{'a', 'b'}));
  // Movie calls share the save endpoint's larger limit rather than the invoke limit, since a
  // single frame can be large.
  EXPECT_EQ(callByteLimit("/.bridge/movie"), kMaxSaveCallBytes);

  // A well-formed bridge command sent to the movie endpoint is answered with a refusal and never
  // run.
  const Route other = routeRequest(page.table(), movieCall(R"({"command": "save_file", "args": {"name": "a", "data": ""}})"));
  ASSERT_EQ(other.kind, Route::Kind::Answer);
  EXPECT_EQ(std::string(other.answer.body.begin(), other.answer.body.end()), "the movie endpoint takes only the movie calls");
  Request foreign = movieCall(R"({"command": "movie_cancel", "args": {"movie": 1}})");
  foreign.fromOwnPage = false;
  // The same call from any other page is refused with 403.
  EXPECT_EQ(routeRequest(page.table(), foreign).answer.status, 403);
}

}  // namespace
}  // namespace quelmo
