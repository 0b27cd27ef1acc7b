/*
 * Serves each routed request once, for whichever transport brought it, answering through the
 * transport's Answering on the main thread. Commands, saves and movie frames run on GLib worker
 * threads through runOnWorker, and their answers come back to the main thread. Folder and save
 * dialogs go through the host's choosers, whose callbacks then answer or start the worker. State
 * shared across calls lives in the host's shared pointers: the listed folders, the open movies and
 * the last save folder. Lambdas copy these pointers, so a pending callback never refers to the
 * host itself.
 */
#include "route_dispatch.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "gst/movie_encoder.h"
#include "gobject_ptr.h"
#include "worker_task.h"

namespace quelmo::gtk {
namespace {

// File access never runs on the main thread: GLib's task pool takes it.
// The worker gets the call's text alone; the answering stays on the main
// thread, which alone may release what it holds.
void startCommand(std::string command, std::string args, std::shared_ptr<ListedFolders> listed,
                  Answering answering) {
  // Only whether the transport takes files reaches the worker; the answering functions travel in
  // the completion alone, which runs on the main thread.
  const bool handsOverFiles = static_cast<bool>(answering.handOverFile);
  runOnWorker<HandOverReply>(
      [command = std::move(command), args = std::move(args), listed = std::move(listed), handsOverFiles] {
        return handsOverFiles ? runCommandHandingOverFiles(command, args, listed.get())
                              : HandOverReply{runCommand(command, args, listed.get())};
      },
      [answering = std::move(answering)](HandOverReply answer) {
        // A reply carrying a file is answered through handOverFile alone, and respond is not
        // called for it.
        if (answer.file) return answering.handOverFile(*answer.file);
        answering.respond(commandResponse(std::move(answer.reply)));
      });
}

void startDialog(const RouteHost& host, const DialogOptions& options, std::function<void(Response)> respond) {
  host.chooseFolder(options, [respond = std::move(respond)](std::optional<std::string> chosen) {
    respond(dialogResponse(chosen));
  });
}

// The next save starts where the last one went, else in the session's folder.
std::vector<std::string> saveStartFolders(const RouteHost& host, const std::optional<std::string>& sessionFolder) {
  std::vector<std::string> folders;
  // Dereferencing the shared pointer tests whether a save has happened. The last save's folder
  // comes first, so with /home/u/a/x.png saved earlier and session /home/u/s, this gives
  // ["/home/u/a", "/home/u/s"].
  if (*host.lastSaveFolder) folders.push_back(**host.lastSaveFolder);
  if (sessionFolder) folders.push_back(*sessionFolder);
  return folders;
}

std::string folderOf(const std::string& path) {
  // GLib's dirname: "/a/b/c.png" gives "/a/b", and a bare name gives ".".
  GCharPtr folder(g_path_get_dirname(path.c_str()));
  return folder.get();
}

// Asks where with the save chooser, then writes there on a worker thread.
void startSave(const RouteHost& host, SaveRequest request, const std::optional<std::string>& sessionFolder,
               std::function<void(Response)> respond) {
  const SaveDialogOptions options{std::string(kSaveDialogTitle), request.suggestedName,
                                  saveStartFolders(host, sessionFolder)};
  // Shared, because the chooser's callback and then the worker's copy both hold the request.
  auto save = std::make_shared<PendingSave>(std::move(request));
  auto lastSaveFolder = host.lastSaveFolder;
  host.chooseSaveFile(options, [save, lastSaveFolder, respond = std::move(respond)](std::optional<std::string> chosen) {
    runOnWorker<Result<std::optional<std::string>>>(
        [save, chosen] { return save->finish(chosen); },
        [respond, lastSaveFolder, chosen](Result<std::optional<std::string>> saved) {
          // The folder is remembered only when the write reports a saved path and the chooser gave
          // one; a cancel or a failure leaves the last folder as it was.
          if (saved.ok() && saved.value() && chosen) *lastSaveFolder = folderOf(*chosen);
          respond(saveResponse(saved));
        });
  });
}

using Respond = std::function<void(Response)>;
using MovieAnswer = Result<std::string>;

std::string fileNameOf(const std::string& path) {
  // With no slash, find_last_of returns npos, and npos + 1 wraps to 0, so the whole string is
  // returned; "/tmp/take.ext" gives "take.ext".
  return path.substr(path.find_last_of('/') + 1);
}

// Asks where with the save chooser (starting where saves start), then
// starts the encoder there on a worker thread; the page gets the movie's
// number, or null when cancelled.
void openMovie(const RouteHost& host, MovieSpec spec, const std::optional<std::string>& sessionFolder,
               Respond respond) {
  // Without a usable format the call fails before any dialog is shown.
  auto format = gst::availableMovieFormat();
  if (!format.ok()) return respond(movieResponse(Failure{format.error()}));
  // The offered name is the base name with the format's extension: baseName "take" and extension
  // "ext" give "take.ext".
  const SaveDialogOptions options{std::string(kMovieDialogTitle), spec.baseName + "." + format.value().extension,
                                  saveStartFolders(host, sessionFolder)};
  auto chosenFormat = std::move(format.value());
  host.chooseSaveFile(options, [movies = host.movies, spec = std::move(spec), chosenFormat,
                                respond = std::move(respond)](std::optional<std::string> chosen) {
    // Cancelling the chooser answers "null" at once, and no worker runs.
    if (!chosen) return respond(movieResponse(std::string("null")));
    runOnWorker<Result<std::shared_ptr<MovieSink>>>(
        [spec, chosenFormat, path = *chosen]() -> Result<std::shared_ptr<MovieSink>> {
          // The encoder's file comes from PartFile::beside for the chosen path; if that fails, the
          // answer is the save-failure text naming the chosen file.
          auto file = PartFile::beside(path);
          if (!file.ok()) return Failure{saveFailedText(fileNameOf(path), file.error())};
          return gst::startMovie(spec, chosenFormat, std::move(file.value()));
        },
        [movies, chosenFormat, name = fileNameOf(*chosen), respond](Result<std::shared_ptr<MovieSink>> started) {
          if (!started.ok()) return respond(movieResponse(Failure{started.error()}));
          // This number is what later Frame, Finish and Cancel calls pass as call.movie.
          const std::uint64_t movie = movies->add(std::move(started.value()));
          const nlohmann::json opened = {{"movie", movie}, {"name", name}, {"type", chosenFormat.mimeType}};
          // Compact output; replace turns invalid UTF-8 in the file name into replacement
          // characters instead of throwing.
          respond(movieResponse(opened.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
        });
  });
}

// A frame waits on a worker thread while the encoder is behind.
void pushFrame(std::shared_ptr<MovieSink> sink, std::vector<std::uint8_t> frame, Respond respond) {
  runOnWorker<MovieAnswer>(
      [sink = std::move(sink), frame = std::move(frame)]() mutable -> MovieAnswer {
        // A push that waits on the encoder blocks only this worker; the page gets {"frames": n}
        // back.
        auto pushed = sink->push(std::move(frame));
        if (!pushed.ok()) return Failure{pushed.error()};
        return nlohmann::json({{"frames", pushed.value()}}).dump();
      },
      [respond = std::move(respond)](MovieAnswer answer) { respond(movieResponse(answer)); });
}

// The next save starts in the folder the movie went to.
void finishMovie(const RouteHost& host, std::shared_ptr<MovieSink> sink, Respond respond) {
  runOnWorker<Result<std::string>>(
      [sink = std::move(sink)] { return sink->finish(); },
      [lastSaveFolder = host.lastSaveFolder, respond = std::move(respond)](Result<std::string> finished) {
        if (!finished.ok()) return respond(movieResponse(Failure{finished.error()}));
        *lastSaveFolder = folderOf(finished.value());
        respond(movieResponse(nlohmann::json(fileNameOf(finished.value()))
                                  .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
      });
}

void startMovieCall(const RouteHost& host, MovieCall call, const std::optional<std::string>& sessionFolder,
                    Respond respond) {
  if (call.op == MovieCall::Op::Open) return openMovie(host, std::move(call.spec), sessionFolder, std::move(respond));
  // Finish and Cancel take the sink out of the sessions, so a later call with the same number gets
  // "no such movie is open"; Frame only finds it, leaving it registered.
  const bool ends = call.op != MovieCall::Op::Frame;
  std::shared_ptr<MovieSink> sink = ends ? host.movies->take(call.movie) : host.movies->find(call.movie);
  if (!sink) return respond(movieResponse(Failure{"no such movie is open"}));
  switch (call.op) {
    case MovieCall::Op::Frame:
      return pushFrame(std::move(sink), std::move(call.frame), std::move(respond));
    case MovieCall::Op::Finish:
      return finishMovie(host, std::move(sink), std::move(respond));
    case MovieCall::Op::Cancel:
    // Open has already returned above; it is listed only so that every enumerator appears in the
    // switch.
    case MovieCall::Op::Open:
      break;
  }
  // Cancelled: the encoder stops and its part file goes before the answer.
  sink.reset();
  respond(movieResponse(std::string("null")));
}

}  // namespace

// Only the Command route gets the whole Answering. The dialog, save and movie routes get respond
// alone, so handOverFile goes unused for them.
void dispatchRoute(Route route, const RouteHost& host, Answering answering) {
  switch (route.kind) {
    case Route::Kind::Answer:
      answering.respond(std::move(route.answer));
      return;
    case Route::Kind::Command:
      startCommand(std::move(route.command), std::move(route.args), host.listedFolders, std::move(answering));
      return;
    case Route::Kind::OpenDialog:
      startDialog(host, route.dialog, std::move(answering.respond));
      return;
    case Route::Kind::SaveFile:
      startSave(host, std::move(route.save), route.saveFolder, std::move(answering.respond));
      return;
    case Route::Kind::Movie:
      startMovieCall(host, std::move(route.movie), route.saveFolder, std::move(answering.respond));
      return;
  }
}

// The view is checked for null before its URI is asked for; a call is answered only when all four
// conditions hold.
bool showsOwnDocument(WebKitWebView* view, const RouteHost& host) {
  const char* pageUri = view ? webkit_web_view_get_uri(view) : nullptr;
  return view != nullptr && view == host.view && pageUri != nullptr && isDocumentUri(pageUri);
}

}  // namespace quelmo::gtk
