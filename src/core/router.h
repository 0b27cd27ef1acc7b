// Request routing for the private scheme: every request the web view makes
// to the host lands here, whatever the platform shell. Assets are served
// from the embedded table; bridge calls are checked for their sender and
// handed to the commands or the folder dialog.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assets.h"
#include "commands.h"
#include "document_origin.h"
#include "save_file.h"

namespace quelmo {

// Bridge calls travel as POST requests under this path of the origin, or
// as messages through the page's own process that carry the same path's
// endpoint and body.
inline constexpr std::string_view kBridgePrefix = "/.bridge/";
// The answer to a call from anything but the document in the host's own view.
inline constexpr std::string_view kRefusedCallText =
    "refused: the call does not come from the viewer's own page";

// The page's own calls are a few hundred bytes (a path is at most 4 KiB) and
// two levels deep (the call and its record). Far larger or deeper ones are
// refused: a call body is never read beyond this size, and nothing walks a
// depth the page chose.
inline constexpr std::size_t kMaxCallBytes = 1 << 20;
inline constexpr int kMaxCallDepth = 32;

// The most a call to `path` may hold: a save carries a whole file.
std::size_t callByteLimit(std::string_view path);

struct Request {
  std::string method;            // "GET", "POST", ...
  std::string path;              // the URL's path, still percent-encoded
  std::optional<std::string> origin;  // the Origin header; web views leave it out on same-origin calls
  std::string body;              // POST body: the JSON call, cut short after kMaxCallBytes + 1
  bool fromOwnPage = false;      // the shell saw it come from its own web view showing the document
};

struct Response {
  int status = 200;
  std::string_view contentType;
  std::vector<std::uint8_t> body;
};

struct DialogOptions {
  bool directory = false;
  std::string title;
  std::optional<std::string> defaultPath;
};

// What the shell must do with one request.
struct Route {
  enum class Kind { Answer, Command, OpenDialog, SaveFile };
  Kind kind = Kind::Answer;
  Response answer;          // Answer: ready now (asset, refusal)
  std::string command;      // Command: run on a worker thread with `args`
  std::string args;
  DialogOptions dialog;     // OpenDialog: show the folder chooser
  SaveRequest save;         // SaveFile: ask where with the save dialog, then write there
  std::optional<std::string> saveFolder;  // SaveFile: the session's folder, where the dialog may start
};

Route routeRequest(const AssetTable& assets, const Request& request);

// Answers for work the shell finishes later.
Response commandResponse(CommandReply reply);
Response dialogResponse(const std::optional<std::string>& chosenPath);
// The saved file's name, null when the user cancelled, or the failure text.
Response saveResponse(const Result<std::optional<std::string>>& saved);

// The pages the window may show: the document, and about: pages (blank and
// srcdoc frames), which load nothing. Every other navigation is refused.
bool isAllowedNavigation(std::string_view uri);

}  // namespace quelmo
