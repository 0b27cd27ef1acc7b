// Command calls as the shell makes them: a name and a JSON argument record.
#include <gtest/gtest.h>

#include <cerrno>

#include "commands.h"
#include "file_fixtures.h"

namespace quelmo {
namespace {

using testing::expectedOsError;
using testing::TempFolder;

// The record is built by plain concatenation, with no escaping of the path.
std::string pathArgs(const std::string& path) { return R"({"path":")" + path + R"("})"; }

// The listing is one compact line with no spaces. Each member is an object with a name, its full
// path and is_dir, and an empty folder gives "[]".
TEST(RunCommand, ReadDirAnswersCompactJson) {
  TempFolder folder;
  EXPECT_EQ(runCommand("read_dir", pathArgs(folder.path())).text, "[]");

  folder.addFile("a.fits", "");
  CommandReply reply = runCommand("read_dir", pathArgs(folder.path()));
  ASSERT_EQ(reply.kind, CommandReply::Kind::Json) << reply.text;
  EXPECT_EQ(reply.text, R"([{"name":"a.fits","path":")" + folder.path() + R"(/a.fits","is_dir":false}])");
}

// The bytes, including NUL, 255, a quote and a newline, must come back exactly as stored, with no
// JSON encoding.
TEST(RunCommand, ReadFileAnswersTheRawBytes) {
  TempFolder folder;
  std::string path = folder.addFile("frame.fits", std::vector<std::uint8_t>{0, 255, '"', '\n', 0});
  CommandReply reply = runCommand("read_file", pathArgs(path));
  ASSERT_EQ(reply.kind, CommandReply::Kind::Bytes) << reply.text;
  EXPECT_EQ(reply.bytes, (std::vector<std::uint8_t>{0, 255, '"', '\n', 0}));
}

// Both commands report a missing path with the same text: the system's message for the error
// followed by " (os error N)".
TEST(RunCommand, HandlerFailureIsTheSystemText) {
  TempFolder folder;
  for (const char* command : {"read_dir", "read_file"}) {
    CommandReply reply = runCommand(command, pathArgs(folder.path() + "/missing"));
    EXPECT_EQ(reply.kind, CommandReply::Kind::Failure) << command;
    EXPECT_EQ(reply.text, expectedOsError(ENOENT)) << command;
  }
}

// A command name, a raw argument record, and the exact failure text expected.
struct ArgumentCase {
  std::string command;
  std::string args;
  std::string failure;
};

// Each record names a real file in some way, so a handler that ran anyway
// would answer with bytes or a listing instead of the failure.
TEST(RunCommand, UndecodableArgumentsFailWithoutRunningTheHandler) {
  // Key names are matched exactly, so "Path" or "file" count as missing, and an array record has
  // no keys at all. Wrong value types give the JSON library's type error. Every failure has the
  // form "invalid args `key` for command `name`: reason".
  TempFolder folder;
  std::string file = folder.addFile("a.fits", "bytes");
  const std::vector<ArgumentCase> cases = {
      {"read_dir", "{}", "invalid args `path` for command `read_dir`: command read_dir missing required key path"},
      {"read_file", R"({"Path":")" + file + R"("})",
       "invalid args `path` for command `read_file`: command read_file missing required key path"},
      {"read_file", R"({"file":")" + file + R"("})",
       "invalid args `path` for command `read_file`: command read_file missing required key path"},
      {"read_file", R"(["path", ")" + file + R"("])",
       "invalid args `path` for command `read_file`: command read_file missing required key path"},
      {"read_file", R"({"path":42})",
       "invalid args `path` for command `read_file`: [json.exception.type_error.302] type must be string, but is "
       "number"},
      {"read_dir", R"({"path":null})",
       "invalid args `path` for command `read_dir`: [json.exception.type_error.302] type must be string, but is "
       "null"},
      {"read_dir", R"({"path":[")" + folder.path() + R"("]})",
       "invalid args `path` for command `read_dir`: [json.exception.type_error.302] type must be string, but is "
       "array"},
  };
  for (const ArgumentCase& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    CommandReply reply = runCommand(c.command, c.args);
    EXPECT_EQ(reply.kind, CommandReply::Kind::Failure);
    EXPECT_EQ(reply.text, c.failure);
    // An empty byte field shows that no handler output leaked into the failure.
    EXPECT_TRUE(reply.bytes.empty());
  }
}

TEST(RunCommand, RecordThatIsNotJsonGivesTheParserReason) {
  // The record is cut off mid-value, so the JSON is never complete.
  CommandReply reply = runCommand("read_file", R"({"path": )");
  EXPECT_EQ(reply.kind, CommandReply::Kind::Failure);
  // Only the prefix is pinned, since the parser's detailed message follows it.
  EXPECT_EQ(reply.text.rfind("invalid args `path` for command `read_file`: [json.exception.parse_error", 0), 0u)
      << reply.text;
}

TEST(RunCommand, CommandNamesMatchExactly) {
  TempFolder folder;
  std::string file = folder.addFile("a.fits", "bytes");
  // Names are compared byte for byte, so a different case, a trailing space, another separator or
  // an empty name are all unknown, and runCommand names the command in its failure text.
  for (const std::string name : {"Read_File", "READ_FILE", "read_file ", "readFile", "read-file", ""}) {
    SCOPED_TRACE("\"" + name + "\"");
    EXPECT_FALSE(isKnownCommand(name));
    CommandReply reply = runCommand(name, pathArgs(file));
    EXPECT_EQ(reply.kind, CommandReply::Kind::Failure);
    EXPECT_EQ(reply.text, "command `" + name + "` not found");
  }
  EXPECT_TRUE(isKnownCommand("read_dir"));
  EXPECT_TRUE(isKnownCommand("read_file"));
}

TEST(DirItemsJson, EscapesTextsAsStandardJson) {
  EXPECT_EQ(dirItemsToJson({}), "[]");
  const std::vector<DirItem> items = {
      {"say \"hi\"", "C:\\data\\say \"hi\"", false},
      {"line\nfeed\ttab\x01\x1f", "/s/line\nfeed\ttab\x01\x1f", true},
      {"\xC3\xA9t\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80", "/s/\xC3\xA9t\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80", false},
  };
  EXPECT_EQ(dirItemsToJson(items),
            R"([{"name":"say \"hi\"","path":"C:\\data\\say \"hi\"","is_dir":false},)"
            R"({"name":"line\nfeed\ttab\u0001\u001f","path":"/s/line\nfeed\ttab\u0001\u001f","is_dir":true},)"
            "{\"name\":\"\xC3\xA9t\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80\","
            "\"path\":\"/s/\xC3\xA9t\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80\",\"is_dir\":false}]");
}

}  // namespace
}  // namespace quelmo
