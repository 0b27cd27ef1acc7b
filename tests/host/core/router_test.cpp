// Requests to the private scheme: who may call the bridge, what each kind of
// call becomes, and which pages the window may show.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "router.h"
#include "test_document.h"

namespace quelmo {
namespace {

using nlohmann::json;

// One test document with a single page is built on first use and kept for the whole run, so every
// test routes against the same table.
const testing::TestDocument& document() {
  static const testing::TestDocument page(
      std::vector{std::pair<std::string, std::string>{"/index.html", "<p>page</p>"}});
  return page;
}

// Builds a POST carrying body to path, marked as sent by the served page. Tests then change single
// fields to reach each refusal.
Request bridgeCall(std::string path, std::string body) {
  Request request;
  request.method = "POST";
  request.path = std::move(path);
  request.body = std::move(body);
  request.fromOwnPage = true;
  return request;
}

// Turns a response body back into text for comparison.
std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(Router, ServesAssetsToAnyRequest) {
  Request request;
  request.method = "GET";
  request.path = "/anything";
  // "/anything" is not in the table, yet it is answered with 200 and index.html's content, with no
  // Origin or fromOwnPage set.
  const Route route = routeRequest(document().table(), request);
  ASSERT_EQ(route.kind, Route::Kind::Answer);
  EXPECT_EQ(route.answer.status, 200);
  EXPECT_EQ(route.answer.contentType, "text/html");
  EXPECT_EQ(text(route.answer.body), "<p>page</p>");
}

TEST(Router, OnlyTheServedPageMayCallTheBridge) {
  const std::string body = R"({"command": "read_dir", "args": {"path": "/"}})";
  const struct {
    const char* what;
    bool fromOwnPage;
    const char* method;
    std::optional<std::string> origin;
    bool accepted;
  } cases[] = {
      {"the page, no Origin (same origin)", true, "POST", std::nullopt, true},
      {"the page, its own Origin", true, "POST", "quelmo://app", true},
      {"an opaque frame", true, "POST", "null", false},
      {"another origin", true, "POST", "quelmo://app.example", false},
      {"another web view or page", false, "POST", std::nullopt, false},
      {"a GET", true, "GET", std::nullopt, false},
  };
  for (const auto& c : cases) {
    Request request = bridgeCall("/.bridge/invoke", body);
    request.fromOwnPage = c.fromOwnPage;
    request.method = c.method;
    request.origin = c.origin;
    const Route route = routeRequest(document().table(), request);
    if (c.accepted) {
      ASSERT_EQ(route.kind, Route::Kind::Command) << c.what;
      EXPECT_EQ(route.command, "read_dir");
      // args reach the route as JSON text, so they are parsed again to compare.
      EXPECT_EQ(json::parse(route.args), json({{"path", "/"}}));
    } else {
      ASSERT_EQ(route.kind, Route::Kind::Answer) << c.what;
      EXPECT_EQ(route.answer.status, 403) << c.what;
    }
  }
}

// count opening brackets and then count closing ones; 2 gives "[[]]".
std::string nestedArrays(int count) { return std::string(count, '[') + std::string(count, ']'); }

// A read_file call whose body is `size` bytes long.
std::string callOfSize(std::size_t size) {
  const std::string frame = R"({"command": "read_file", "args": {"path": ""}})";
  std::string body = frame;
  // Inserts size − 46 'x' characters before the closing quote of the empty path (frame is 46
  // bytes, index 43 is that quote). The body thus stays valid JSON and is exactly size bytes long.
  // size must be at least 46.
  return body.insert(frame.size() - 3, size - frame.size(), 'x');
}

TEST(Router, MalformedCallsFailWithoutRunningAnything) {
  const struct {
    std::string body;
    int status;
    std::string failure;
  } cases[] = {
      {"", 400, "malformed bridge call"},
      {"[1]", 400, "malformed bridge call"},
      {"{\"command\": 7}", 400, "bridge call without a command name"},
      {"{\"args\": {}}", 400, "bridge call without a command name"},
      {R"({"command": "read_file", "args": {"path": )" + nestedArrays(100000) + "}}", 400,
       "bridge call nested too deeply (the limit is 32 levels)"},
      {callOfSize(kMaxCallBytes + 1), 413, "bridge call too large (the limit is 1 MiB)"},
  };
  // Every case is answered before any command runs. Only the oversized body gets 413; the rest get
  // 400. The 100000-deep nesting must fail on the 32-level depth limit.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 60));
    const Route route = routeRequest(document().table(), bridgeCall("/.bridge/invoke", c.body));
    ASSERT_EQ(route.kind, Route::Kind::Answer);
    EXPECT_EQ(route.answer.status, c.status);
    EXPECT_EQ(text(route.answer.body), c.failure);
  }
  // An unknown bridge path is refused with 403 even for a well-formed body from the own page.
  const Route unknown = routeRequest(document().table(), bridgeCall("/.bridge/other", "{}"));
  EXPECT_EQ(unknown.answer.status, 403);
}

TEST(Router, CallsJustWithinTheLimitsAreRouted) {
  // The outer record is one level and args a second, so kMaxCallDepth − 2 nested arrays reach
  // exactly the depth limit.
  const std::string deepest =
      R"({"command": "read_file", "args": {"path": "/", "x": )" + nestedArrays(kMaxCallDepth - 2) + "}}";
  // A body of exactly kMaxCallBytes is routed, so both limits are inclusive.
  for (const std::string& body : {deepest, callOfSize(kMaxCallBytes)}) {
    SCOPED_TRACE(body.substr(0, 60));
    const Route route = routeRequest(document().table(), bridgeCall("/.bridge/invoke", body));
    ASSERT_EQ(route.kind, Route::Kind::Command) << text(route.answer.body);
    EXPECT_EQ(json::parse(route.args), json::parse(body)["args"]);
  }
}

TEST(Router, OpensOnlyTheFolderDialog) {
  const Route open = routeRequest(
      document().table(),
      bridgeCall("/.bridge/dialog", R"({"operation": "open", "options": {"directory": true,
                 "title": "Choose the session folder", "defaultPath": "/srv/nights"}})"));
  // Only an open operation asking for a folder becomes a dialog route. Its title and default path
  // are carried over as given.
  ASSERT_EQ(open.kind, Route::Kind::OpenDialog);
  EXPECT_TRUE(open.dialog.directory);
  EXPECT_EQ(open.dialog.title, "Choose the session folder");
  EXPECT_EQ(open.dialog.defaultPath, std::optional<std::string>("/srv/nights"));

  // Save, message, and a record with no operation are all refused with 403.
  for (const char* operation : {R"({"operation": "save"})", R"({"operation": "message"})", "{}"}) {
    const Route refused = routeRequest(document().table(), bridgeCall("/.bridge/dialog", operation));
    ASSERT_EQ(refused.kind, Route::Kind::Answer) << operation;
    EXPECT_EQ(refused.answer.status, 403) << operation;
  }
}

TEST(Router, AnswersCarryTheReplyAsThePageReadsIt) {
  // A reply is built from kind, text and bytes, in that order, as the three replies show.
  const Response listing = commandResponse({CommandReply::Kind::Json, "[]", {}});
  EXPECT_EQ(listing.status, 200);
  EXPECT_EQ(listing.contentType, "application/json");
  const Response bytes = commandResponse({CommandReply::Kind::Bytes, {}, {0, 255, 7}});
  EXPECT_EQ(bytes.contentType, "application/octet-stream");
  EXPECT_EQ(bytes.body, (std::vector<std::uint8_t>{0, 255, 7}));
  const Response failure =
      commandResponse({CommandReply::Kind::Failure, "No such file or directory (os error 2)", {}});
  // A failure becomes status 400 with its text as the plain body.
  EXPECT_EQ(failure.status, 400);
  EXPECT_EQ(text(failure.body), "No such file or directory (os error 2)");

  // A cancelled dialog answers JSON null, and a chosen path answers a JSON string with its quotes
  // escaped.
  EXPECT_EQ(text(dialogResponse(std::nullopt).body), "null");
  EXPECT_EQ(text(dialogResponse("/srv/a \"b\"").body), R"("/srv/a \"b\"")");
  // A path that is not valid UTF-8 must not throw while it is turned into JSON.
  EXPECT_NO_THROW(dialogResponse(std::string("/srv/\xff")));
}

TEST(Router, TheWindowShowsOnlyTheDocument) {
  const struct {
    const char* uri;
    bool allowed;
  } cases[] = {
      {"quelmo://app/index.html", true}, {"quelmo://app", true},
      {"about:blank", true},             {"about:srcdoc", true},
      {"quelmo://app.example/", false},  {"quelmo://other/index.html", false},
      {"http://example.org/", false},    {"https://unpkg.com/x.css", false},
      {"file:///etc/passwd", false},     {"data:text/html,x", false},
  };
  // Only the app's own quelmo host, with or without a path, and the two about: pages are allowed.
  // A look-alike host, another host, web, file and data URIs are all refused.
  for (const auto& c : cases) EXPECT_EQ(isAllowedNavigation(c.uri), c.allowed) << c.uri;
}

}  // namespace
}  // namespace quelmo
