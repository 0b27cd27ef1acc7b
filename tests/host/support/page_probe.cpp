// Runs a script in the page of a program that is already running, as the
// program was started (from its package, say), through WebKit's remote
// inspector: the program is started with WEBKIT_INSPECTOR_HTTP_SERVER set to
// 127.0.0.1:PORT. Prints the script's result as JSON.
//
//   page-probe free-port          prints a TCP port free on 127.0.0.1
//   page-probe PORT PID SCRIPT [--snapshot FILE]
//                                 runs SCRIPT as the body of an async
//                                 function in the page of the program that
//                                 listens on PORT, while process PID lives;
//                                 then saves the page's view as PNG in FILE
//   page-probe await-end PID...   returns once each process has ended
#include <arpa/inet.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>

#include "gtk/gobject_ptr.h"

namespace {

using nlohmann::json;
using quelmo::gtk::adopt;
using quelmo::gtk::GBytesPtr;
using quelmo::gtk::GErrorPtr;
using quelmo::gtk::GObjectPtr;

using MainLoopPtr = std::unique_ptr<GMainLoop, quelmo::gtk::UnrefWith<g_main_loop_unref>>;

// A guard against a page that never answers, not a measure of speed.
constexpr int kGiveUpSeconds = 300;
constexpr int kPollMilliseconds = 100;

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

int printFreePort() {
  const Descriptor socketFd(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  auto* raw = reinterpret_cast<sockaddr*>(&address);
  if (socketFd.get() < 0 || bind(socketFd.get(), raw, sizeof address) != 0 ||
      getsockname(socketFd.get(), raw, &length) != 0) {
    return 1;
  }
  std::printf("%d\n", ntohs(address.sin_port));
  return 0;
}

// A process's descriptor becomes readable when it ends, also while its zombie
// waits to be reaped; one that cannot be opened has ended already.
int awaitEnd(char** pids, int count) {
  for (int i = 0; i < count; ++i) {
    const Descriptor process(static_cast<int>(syscall(SYS_pidfd_open, std::atoi(pids[i]), 0)));
    pollfd ended{process.get(), POLLIN, 0};
    while (process.get() >= 0 && poll(&ended, 1, -1) < 0 && errno == EINTR) {
    }
  }
  return 0;
}

// A zombie counts as ended: its parent has not reaped it yet.
bool processLives(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

struct Probe {
  std::string base;  // http://127.0.0.1:PORT
  pid_t program = 0;
  std::string body;
  std::string snapshotFile;  // empty: no snapshot
  GObjectPtr<SoupSession> session = adopt(soup_session_new());
  GObjectPtr<SoupWebsocketConnection> socket;
  std::string target;
  MainLoopPtr loop{g_main_loop_new(nullptr, FALSE)};
  guint guard = 0;
  std::string result;  // the script's result as JSON
  bool done = false;
  std::string failure;  // empty: succeeded

  void succeed() { end({}); }
  void fail(std::string why) { end(std::move(why)); }

 private:
  void end(std::string why) {
    if (done) return;
    done = true;
    failure = std::move(why);
    g_main_loop_quit(loop.get());
  }
};

void pollTargets(Probe& probe);

gboolean pollAgain(gpointer probe) {
  pollTargets(*static_cast<Probe*>(probe));
  return G_SOURCE_REMOVE;
}

// The socket path of the target showing the document, from the inspector's
// list of targets (an HTML page); empty while it is not listed.
std::string documentSocketPath(const std::string& listing) {
  static const std::regex target(R"(quelmo://app/[^<]*</div>.*?'(/socket/\d+/\d+/WebPage)')");
  std::smatch match;
  return std::regex_search(listing, match, target) ? match[1].str() : std::string();
}

void sendToPage(Probe& probe, int id, const char* method, json params) {
  const json inner = {{"id", id}, {"method", method}, {"params", std::move(params)}};
  const json outer = {{"id", id},
                      {"method", "Target.sendMessageToTarget"},
                      {"params", {{"targetId", probe.target}, {"message", inner.dump()}}}};
  soup_websocket_connection_send_text(probe.socket.get(), outer.dump().c_str());
}

enum MessageId { kEvaluate = 1, kAwait, kSnapshot };

// The view's size comes along with the body's value, for the snapshot.
void evaluateBody(Probe& probe) {
  const std::string expression = "(async () => {\n" + probe.body +
                                 "\n})().then((value) => ({value, width: innerWidth, height: innerHeight}))";
  sendToPage(probe, kEvaluate, "Runtime.evaluate", {{"expression", expression}});
}

void requestSnapshot(Probe& probe, const json& outcome) {
  sendToPage(probe, kSnapshot, "Page.snapshotRect",
             {{"x", 0}, {"y", 0}, {"width", outcome.at("width")}, {"height", outcome.at("height")},
              {"coordinateSystem", "Viewport"}});
}

// The snapshot arrives as a PNG data URL.
std::string savedSnapshot(const Probe& probe, const std::string& dataUrl) {
  const auto comma = dataUrl.find(',');
  if (dataUrl.rfind("data:image/png;base64,", 0) != 0) return "the snapshot is no PNG";
  gsize size = 0;
  std::unique_ptr<guchar, quelmo::gtk::UnrefWith<g_free>> png(g_base64_decode(dataUrl.c_str() + comma + 1, &size));
  std::ofstream file(probe.snapshotFile, std::ios::binary);
  file.write(reinterpret_cast<const char*>(png.get()), static_cast<std::streamsize>(size));
  return file.good() ? std::string() : "the snapshot could not be written to " + probe.snapshotFile;
}

void onScriptOutcome(Probe& probe, const json& outcome) {
  probe.result = outcome.contains("value") ? outcome["value"].dump() : "null";
  if (probe.snapshotFile.empty()) {
    probe.succeed();
  } else {
    requestSnapshot(probe, outcome);
  }
}

void onPageAnswer(Probe& probe, const json& answer) {
  if (answer.contains("error")) {
    probe.fail("the page refused the request: " + answer["error"].dump());
    return;
  }
  const int id = answer.at("id");
  if (id == kSnapshot) {
    const std::string problem = savedSnapshot(probe, answer.at("result").at("dataURL"));
    if (problem.empty()) {
      probe.succeed();
    } else {
      probe.fail(problem);
    }
    return;
  }
  const json& result = answer.at("result").at("result");
  if (answer.at("result").value("wasThrown", false)) {
    probe.fail("the script failed: " + result.value("description", ""));
  } else if (id == kEvaluate) {
    sendToPage(probe, kAwait, "Runtime.awaitPromise",
               {{"promiseObjectId", result.at("objectId")}, {"returnByValue", true}});
  } else {
    onScriptOutcome(probe, result.at("value"));
  }
}

void handleMessage(Probe& probe, const json& message) {
  const std::string method = message.value("method", "");
  if (method == "Target.targetCreated" && probe.target.empty()) {
    probe.target = message.at("params").at("targetInfo").at("targetId");
    evaluateBody(probe);
  } else if (method == "Target.dispatchMessageFromTarget") {
    const json answer = json::parse(message.at("params").at("message").get<std::string>());
    if (answer.contains("id")) onPageAnswer(probe, answer);
  }
}

// No exception may cross the C callback: a message out of form ends the probe.
void onMessage(SoupWebsocketConnection*, gint, GBytes* bytes, gpointer probePointer) {
  auto& probe = *static_cast<Probe*>(probePointer);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  try {
    handleMessage(probe, json::parse(data, data + size));
  } catch (const json::exception& error) {
    probe.fail(std::string("unexpected message from the inspector: ") + error.what());
  }
}

void onClosed(SoupWebsocketConnection*, gpointer probe) {
  static_cast<Probe*>(probe)->fail("the page's inspector closed the connection");
}

void onConnected(GObject* session, GAsyncResult* result, gpointer probePointer) {
  auto& probe = *static_cast<Probe*>(probePointer);
  GError* rawError = nullptr;
  SoupWebsocketConnection* socket =
      soup_session_websocket_connect_finish(SOUP_SESSION(session), result, &rawError);
  GErrorPtr error(rawError);
  if (socket == nullptr) {
    probe.fail(std::string("no connection to the page: ") + error->message);
    return;
  }
  probe.socket = adopt(socket);
  soup_websocket_connection_set_max_incoming_payload_size(socket, 0);
  g_signal_connect(socket, "message", G_CALLBACK(onMessage), &probe);
  g_signal_connect(socket, "closed", G_CALLBACK(onClosed), &probe);
}

void connectToPage(Probe& probe, const std::string& socketPath) {
  std::string address = probe.base + socketPath;
  address.replace(0, 4, "ws");  // http://... -> ws://...
  auto message = adopt(soup_message_new("GET", address.c_str()));
  soup_session_websocket_connect_async(probe.session.get(), message.get(), nullptr, nullptr,
                                       G_PRIORITY_DEFAULT, nullptr, onConnected, &probe);
}

void onTargetList(GObject* session, GAsyncResult* result, gpointer probePointer) {
  auto& probe = *static_cast<Probe*>(probePointer);
  GBytesPtr bytes(soup_session_send_and_read_finish(SOUP_SESSION(session), result, nullptr));
  std::string listing;
  if (bytes) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    listing.assign(data, size);
  }
  const std::string socketPath = documentSocketPath(listing);
  if (!socketPath.empty()) {
    connectToPage(probe, socketPath);
  } else if (!processLives(probe.program)) {
    probe.fail("the program ended before its page could be reached");
  } else {
    g_timeout_add(kPollMilliseconds, pollAgain, &probe);
  }
}

// The inspector answers once the program has started; its list names the
// document once the web view shows it.
void pollTargets(Probe& probe) {
  auto message = adopt(soup_message_new("GET", (probe.base + "/").c_str()));
  soup_session_send_and_read_async(probe.session.get(), message.get(), G_PRIORITY_DEFAULT, nullptr,
                                   onTargetList, &probe);
}

gboolean giveUp(gpointer probePointer) {
  auto& probe = *static_cast<Probe*>(probePointer);
  probe.guard = 0;
  probe.fail("no answer from the page within " + std::to_string(kGiveUpSeconds) + " s");
  return G_SOURCE_REMOVE;
}

int runInPage(const std::string& port, pid_t program, std::string body, std::string snapshotFile) {
  Probe probe;
  probe.base = "http://127.0.0.1:" + port;
  probe.program = program;
  probe.body = std::move(body);
  probe.snapshotFile = std::move(snapshotFile);
  pollTargets(probe);
  probe.guard = g_timeout_add_seconds(kGiveUpSeconds, giveUp, &probe);
  g_main_loop_run(probe.loop.get());
  if (probe.guard != 0) g_source_remove(probe.guard);
  if (!probe.failure.empty()) {
    std::fprintf(stderr, "page-probe: %s\n", probe.failure.c_str());
    return 1;
  }
  std::printf("%s\n", probe.result.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "free-port") return printFreePort();
  if (argc >= 2 && std::string(argv[1]) == "await-end") return awaitEnd(argv + 2, argc - 2);
  const bool snapshot = argc == 6 && std::string(argv[4]) == "--snapshot";
  if (argc == 4 || snapshot) {
    return runInPage(argv[1], static_cast<pid_t>(std::atoi(argv[2])), argv[3],
                     snapshot ? argv[5] : "");
  }
  std::fprintf(stderr,
               "usage: page-probe free-port | page-probe await-end PID... |"
               " page-probe PORT PID SCRIPT [--snapshot FILE]\n");
  return 2;
}
