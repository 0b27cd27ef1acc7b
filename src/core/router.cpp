#include "router.h"

#include <nlohmann/json.hpp>

namespace quelmo {
namespace {

using nlohmann::json;

constexpr std::string_view kTextType = "text/plain; charset=utf-8";
constexpr std::string_view kJsonType = "application/json";
constexpr std::string_view kBytesType = "application/octet-stream";
constexpr int kStatusRefused = 403;
constexpr int kStatusFailed = 400;
constexpr int kStatusTooLarge = 413;
constexpr int kStatusNotServed = 500;
constexpr std::string_view kSaveEndpoint = "save";

std::vector<std::uint8_t> toBytes(std::string_view text) {
  return {text.begin(), text.end()};
}

Response textResponse(int status, std::string_view text) {
  return {status, kTextType, toBytes(text)};
}

// A path or name that is not UTF-8 cannot be a JSON text: replace, never throw.
Response textOrNullResponse(const std::optional<std::string>& text) {
  const json value = text ? json(*text) : json(nullptr);
  return {200, kJsonType, toBytes(value.dump(-1, ' ', false, json::error_handler_t::replace))};
}

Route answer(Response response) {
  Route route;
  route.answer = std::move(response);
  return route;
}

Route refuse(std::string_view reason) {
  return answer(textResponse(kStatusRefused, reason));
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool isSaveCall(std::string_view path) {
  return startsWith(path, kBridgePrefix) && path.substr(kBridgePrefix.size()) == kSaveEndpoint;
}

// Only the document this host served, in its own web view, may use the
// bridge. A POST from any other origin carries an Origin header (an opaque
// frame, such as a data: or sandboxed one, says "null"); the page's own
// calls carry none or the document's origin.
bool isFromDocument(const Request& request) {
  const bool sameOrigin = !request.origin || *request.origin == kDocumentOrigin;
  return request.fromOwnPage && request.method == "POST" && sameOrigin;
}

Route routeInvoke(const json& call) {
  const auto command = call.find("command");
  if (command == call.end() || !command->is_string()) {
    return answer(textResponse(kStatusFailed, "bridge call without a command name"));
  }
  Route route;
  route.kind = Route::Kind::Command;
  route.command = command->get<std::string>();
  const auto args = call.find("args");
  route.args = args == call.end() ? "{}" : args->dump();
  return route;
}

// The page offers a name and the bytes; where they go is the dialog's answer.
Route routeSave(const json& call) {
  const auto command = call.find("command");
  if (command == call.end() || *command != kSaveFileCommand) {
    return answer(textResponse(kStatusFailed, "the save endpoint takes only save_file"));
  }
  const auto args = call.find("args");
  auto request = decodeSaveRequest(args == call.end() ? "{}" : args->dump());
  if (!request.ok()) return answer(textResponse(kStatusFailed, request.error()));
  Route route;
  route.kind = Route::Kind::SaveFile;
  route.save = std::move(request.value());
  // Only where the dialog opens: the path written is still the dialog's answer.
  if (args != call.end() && args->is_object()) {
    const auto folder = args->find("folder");
    if (folder != args->end() && folder->is_string()) route.saveFolder = folder->get<std::string>();
  }
  return route;
}

Route routeDialog(const json& call) {
  const auto operation = call.find("operation");
  if (operation == call.end() || *operation != "open") {
    const std::string name = operation != call.end() && operation->is_string()
                                 ? operation->get<std::string>()
                                 : std::string("(none)");
    return refuse("dialog operation not allowed: " + name);
  }
  const json options = call.value("options", json::object());
  if (!options.is_object()) {
    return answer(textResponse(kStatusFailed, "dialog options must be an object"));
  }
  Route route;
  route.kind = Route::Kind::OpenDialog;
  route.dialog.directory = options.value("directory", false) == true;
  route.dialog.title = options.contains("title") && options["title"].is_string()
                           ? options["title"].get<std::string>()
                           : std::string();
  if (options.contains("defaultPath") && options["defaultPath"].is_string()) {
    route.dialog.defaultPath = options["defaultPath"].get<std::string>();
  }
  return route;
}

// The parser keeps its own stack; what lies deeper than the limit is
// dropped while parsing, so that nothing walking the value afterwards
// (re-serialising the arguments) recurses deeper than that.
json parseWithinDepth(const std::string& body, bool& tooDeep) {
  tooDeep = false;
  return json::parse(
      body,
      [&tooDeep](int depth, json::parse_event_t event, json&) {
        const bool opens = event == json::parse_event_t::object_start ||
                           event == json::parse_event_t::array_start;
        if (opens && depth >= kMaxCallDepth) tooDeep = true;
        return !tooDeep;
      },
      false);
}

Route routeBridgeCall(const Request& request) {
  if (!isFromDocument(request)) {
    return refuse(kRefusedCallText);
  }
  const std::size_t limit = callByteLimit(request.path);
  if (request.body.size() > limit) {
    // A save's limit is told as its file's, not as the base64 text's.
    return answer(textResponse(kStatusTooLarge, isSaveCall(request.path) ? saveTooLargeText()
                                                     : "bridge call too large (the limit is " +
                                                           std::to_string(limit >> 20) + " MiB)"));
  }
  bool tooDeep = false;
  const json call = parseWithinDepth(request.body, tooDeep);
  if (tooDeep) {
    return answer(textResponse(kStatusFailed, "bridge call nested too deeply (the limit is " +
                                                  std::to_string(kMaxCallDepth) + " levels)"));
  }
  if (call.is_discarded() || !call.is_object()) {
    return answer(textResponse(kStatusFailed, "malformed bridge call"));
  }
  const std::string_view endpoint = std::string_view(request.path).substr(kBridgePrefix.size());
  if (endpoint == "invoke") return routeInvoke(call);
  if (endpoint == "dialog") return routeDialog(call);
  if (endpoint == kSaveEndpoint) return routeSave(call);
  return refuse("unknown bridge endpoint");
}

Route routeAsset(const AssetTable& assets, const Request& request) {
  auto served = serveAsset(assets, request.path);
  if (!served.ok()) return answer(textResponse(kStatusNotServed, served.error()));
  return answer({200, served.value().contentType, std::move(served.value().bytes)});
}

}  // namespace

std::size_t callByteLimit(std::string_view path) {
  return isSaveCall(path) ? kMaxSaveCallBytes : kMaxCallBytes;
}

Route routeRequest(const AssetTable& assets, const Request& request) {
  if (startsWith(request.path, kBridgePrefix)) return routeBridgeCall(request);
  return routeAsset(assets, request);
}

Response commandResponse(CommandReply reply) {
  switch (reply.kind) {
    case CommandReply::Kind::Json:
      return {200, kJsonType, toBytes(reply.text)};
    case CommandReply::Kind::Bytes:
      return {200, kBytesType, std::move(reply.bytes)};
    case CommandReply::Kind::Failure:
      break;
  }
  return textResponse(kStatusFailed, reply.text);
}

Response dialogResponse(const std::optional<std::string>& chosenPath) {
  return textOrNullResponse(chosenPath);
}

Response saveResponse(const Result<std::optional<std::string>>& saved) {
  if (!saved.ok()) return textResponse(kStatusFailed, saved.error());
  return textOrNullResponse(saved.value());
}

bool isAllowedNavigation(std::string_view uri) {
  return isDocumentUri(uri) || startsWith(uri, "about:");
}

}  // namespace quelmo
