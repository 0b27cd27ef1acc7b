#include "route_dispatch.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "gobject_ptr.h"
#include "worker_task.h"

namespace quelmo::gtk {
namespace {

// File access never runs on the main thread: GLib's task pool takes it.
// The worker gets the call's text alone; the answering stays on the main
// thread, which alone may release what it holds.
void startCommand(std::string command, std::string args, std::shared_ptr<ListedFolders> listed,
                  Answering answering) {
  const bool handsOverFiles = static_cast<bool>(answering.handOverFile);
  runOnWorker<HandOverReply>(
      [command = std::move(command), args = std::move(args), listed = std::move(listed), handsOverFiles] {
        return handsOverFiles ? runCommandHandingOverFiles(command, args, listed.get())
                              : HandOverReply{runCommand(command, args, listed.get())};
      },
      [answering = std::move(answering)](HandOverReply answer) {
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
  if (*host.lastSaveFolder) folders.push_back(**host.lastSaveFolder);
  if (sessionFolder) folders.push_back(*sessionFolder);
  return folders;
}

std::string folderOf(const std::string& path) {
  GCharPtr folder(g_path_get_dirname(path.c_str()));
  return folder.get();
}

// Asks where with the save chooser, then writes there on a worker thread.
void startSave(const RouteHost& host, SaveRequest request, const std::optional<std::string>& sessionFolder,
               std::function<void(Response)> respond) {
  const SaveDialogOptions options{std::string(kSaveDialogTitle), request.suggestedName,
                                  saveStartFolders(host, sessionFolder)};
  auto save = std::make_shared<PendingSave>(std::move(request));
  auto lastSaveFolder = host.lastSaveFolder;
  host.chooseSaveFile(options, [save, lastSaveFolder, respond = std::move(respond)](std::optional<std::string> chosen) {
    runOnWorker<Result<std::optional<std::string>>>(
        [save, chosen] { return save->finish(chosen); },
        [respond, lastSaveFolder, chosen](Result<std::optional<std::string>> saved) {
          if (saved.ok() && saved.value() && chosen) *lastSaveFolder = folderOf(*chosen);
          respond(saveResponse(saved));
        });
  });
}

}  // namespace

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
  }
}

bool showsOwnDocument(WebKitWebView* view, const RouteHost& host) {
  const char* pageUri = view ? webkit_web_view_get_uri(view) : nullptr;
  return view != nullptr && view == host.view && pageUri != nullptr && isDocumentUri(pageUri);
}

}  // namespace quelmo::gtk
